# Shared compile settings for every target of the project.
# PALVENOR_SANITIZE (the ci preset): the program's own code (the layers, the signer, the tools) is
# built with AddressSanitizer and UndefinedBehaviorSanitizer and the test programs' code is not; every
# program links the sanitizers' runtime. A fault in the product's code stops the test that reached it,
# whatever test that is, and the test code, about half of a build and twice as costly to compile
# instrumented, is compiled once, plainly.
option(PALVENOR_SANITIZE "Build the program's own code (not the tests') with ASan and UBSan" OFF)
set(PALVENOR_SANITIZE_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
  -fsanitize-recover=null -fno-omit-frame-pointer)
# Clang 14's function-type check cannot describe the coroutine frames' inline functions kept in
# their own sections ("Cannot represent a difference across sections").
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND PALVENOR_SANITIZE_FLAGS -fno-sanitize=function)
endif()
if(PALVENOR_SANITIZE)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

function(palvenor_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  # Designated initializers leave the fields they skip at their defaults on purpose; both compilers
  # warn about them under -Wextra (GCC 12 about those without a default of their own).
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE)
  get_target_property(_dir ${target} SOURCE_DIR)
  if(PALVENOR_SANITIZE AND NOT _dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    target_compile_options(${target} PRIVATE ${PALVENOR_SANITIZE_FLAGS})
  endif()
  # GCC names a coroutine's frame, and GoogleTest's TEST_F class, outside the anonymous namespace of
  # the function or fixture they come from, then warns that their fields' types have no linkage.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Collects the sources of one layer folder (headers included so AUTOMOC sees them).
function(palvenor_glob_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
    ${dir}/*.cpp ${dir}/*.h ${dir}/*.qrc)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/PalvenorBuildSpeed.cmake)
