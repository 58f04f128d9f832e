# How gRPC, protobuf and abseil reach a program. As shared libraries they are some fifty files the
# loader maps and binds at every start, before main, with their static set-up: about 15 ms of a
# quiet start and three times that beside other work. The shipped programs (a target with the
# property PALVENOR_STATIC_RPC) take the static archives of the same packages instead; every other
# program (the tests, the development server, the tools) keeps the shared ones. One process never
# holds both: the choice follows the program being linked, as the pinned keys do.
#
# palvenor_rpc: what a layer links for gRPC and protobuf.

set(_rpc_static_names grpc++ grpc gpr upb re2 cares address_sorting protobuf)
set(_rpc_static_archives)
set(_rpc_static_missing)
foreach(_name IN LISTS _rpc_static_names)
  string(MAKE_C_IDENTIFIER "${_name}" _id)
  find_library(PALVENOR_STATIC_ARCHIVE_${_id} NAMES lib${_name}.a)
  if(PALVENOR_STATIC_ARCHIVE_${_id})
    list(APPEND _rpc_static_archives ${PALVENOR_STATIC_ARCHIVE_${_id}})
  else()
    list(APPEND _rpc_static_missing lib${_name}.a)
  endif()
endforeach()
if(PALVENOR_STATIC_ARCHIVE_protobuf)
  get_filename_component(_rpc_dir ${PALVENOR_STATIC_ARCHIVE_protobuf} DIRECTORY)
  file(GLOB _absl_archives ${_rpc_dir}/libabsl_*.a)
  list(APPEND _rpc_static_archives ${_absl_archives})
  if(NOT _absl_archives)
    list(APPEND _rpc_static_missing libabsl_*.a)
  endif()
endif()

option(PALVENOR_STATIC_RPC_LINK "Link gRPC, protobuf and abseil statically into the shipped programs" ON)
add_library(palvenor_rpc INTERFACE)
if(PALVENOR_STATIC_RPC_LINK AND NOT _rpc_static_missing)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  add_library(palvenor_rpc_static INTERFACE)
  # The archives name each other in every direction: one group the linker rescans.
  target_link_libraries(palvenor_rpc_static INTERFACE
    "$<LINK_GROUP:RESCAN,${_rpc_static_archives}>" OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
  target_link_libraries(palvenor_rpc INTERFACE
    # A layer's own compilation (no such property) takes the packages' headers from the shared targets.
    $<IF:$<BOOL:$<TARGET_PROPERTY:PALVENOR_STATIC_RPC>>,palvenor_rpc_static,gRPC::grpc++$<SEMICOLON>protobuf::libprotobuf>)
else()
  if(PALVENOR_STATIC_RPC_LINK)
    message(STATUS "gRPC linked shared into every program: no ${_rpc_static_missing}")
  endif()
  target_link_libraries(palvenor_rpc INTERFACE gRPC::grpc++ protobuf::libprotobuf)
endif()
