# Shared compile settings for every target of the project.
function(palvenor_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE)
endfunction()

# Collects the sources of one layer folder (headers included so AUTOMOC sees them).
function(palvenor_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/PalvenorBuildSpeed.cmake)
