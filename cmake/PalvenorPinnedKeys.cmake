# The release feed's pinned keys, fixed at configure time.
#
# PALVENOR_PINNED_KEYS_FILE: a text file, one "<key id> <Base64 Ed25519 public key>" per line
# ("#" starts a comment); made with `palvenor-feedsign keygen`. Empty: no key from a file.
# A build with no file has an empty table: it verifies nothing and so applies nothing.
#
# The development key "dev" (made once per build folder, build/<preset>/dev-feed/dev-feed-key.pem,
# and used by `make run` to sign its feed) is pinned only by the program `palvenor-dev` that
# `make run` starts. Its private half lies in the build folder, so the program that is installed
# (`palvenor`) never pins it: no cache option decides that, so none can leak from `make run` into
# `make install`. An install pins it only when asked at that install (PALVENOR_DEV_FEED_KEY=ON
# make install, which installs `palvenor-dev` in the program's place).
set(PALVENOR_PINNED_KEYS_FILE "" CACHE FILEPATH "Pinned release-feed keys (key id and Base64 public key per line)")
# The option that once turned the development key on for the whole build folder is gone.
unset(PALVENOR_DEV_FEED_KEY CACHE)
set(PALVENOR_UPDATE_FEED_URL "" CACHE STRING "Default update feed base address (https)")
set(PALVENOR_UPDATE_CHANNEL "linux" CACHE STRING "Update channel of this build")

# Writes the table into `out_cpp`; with_dev also pins the build folder's development key.
function(palvenor_generate_pinned_keys out_cpp with_dev)
  set(_entries "")
  set(_ids "")
  macro(_pk_add id key)
    if(NOT "${id}" MATCHES "^[A-Za-z0-9._-]+$")
      message(FATAL_ERROR "pinned key id '${id}' must be letters, digits, '.', '_' or '-'")
    endif()
    if(NOT "${key}" MATCHES "^[A-Za-z0-9+/]+=*$")
      message(FATAL_ERROR "pinned key '${id}' is not Base64")
    endif()
    if("${id}" IN_LIST _ids)
      message(FATAL_ERROR "pinned key id '${id}' appears twice")
    endif()
    list(APPEND _ids "${id}")
    string(APPEND _entries "        {QStringLiteral(\"${id}\"), QStringLiteral(\"${key}\")},\n")
  endmacro()

  if(PALVENOR_PINNED_KEYS_FILE)
    if(NOT EXISTS "${PALVENOR_PINNED_KEYS_FILE}")
      message(FATAL_ERROR "PALVENOR_PINNED_KEYS_FILE not found: ${PALVENOR_PINNED_KEYS_FILE}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PALVENOR_PINNED_KEYS_FILE}")
    file(STRINGS "${PALVENOR_PINNED_KEYS_FILE}" _lines)
    foreach(_line IN LISTS _lines)
      string(STRIP "${_line}" _line)
      if(_line STREQUAL "" OR _line MATCHES "^#")
        continue()
      endif()
      string(REGEX MATCH "^([^ \t]+)[ \t]+([^ \t]+)$" _m "${_line}")
      if(NOT _m)
        message(FATAL_ERROR "bad pinned key line: ${_line}")
      endif()
      _pk_add("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    endforeach()
  endif()

  if(with_dev)
    set(_dir "${CMAKE_BINARY_DIR}/dev-feed")
    set(_pem "${_dir}/dev-feed-key.pem")
    file(MAKE_DIRECTORY "${_dir}")
    if(NOT EXISTS "${_pem}")
      execute_process(COMMAND openssl genpkey -algorithm ed25519 -out "${_pem}" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "could not make the development feed key")
      endif()
      file(CHMOD "${_pem}" PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    # The raw key is the last 32 bytes of the public key's DER form.
    execute_process(COMMAND sh -c "openssl pkey -in '${_pem}' -pubout -outform DER | tail -c 32 | base64 -w0"
                    OUTPUT_VARIABLE _pub RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0 OR _pub STREQUAL "")
      message(FATAL_ERROR "could not read the development feed key")
    endif()
    _pk_add("dev" "${_pub}")
  endif()

  file(CONFIGURE OUTPUT "${out_cpp}" CONTENT "// generated at configure time from the pinned key settings
#include \"features/updates/data/update_config.h\"

namespace palvenor::updates {

const PinnedKeys& buildPinnedKeys() {
    static const PinnedKeys keys{
${_entries}    };
    return keys;
}

}  // namespace palvenor::updates
" @ONLY)
endfunction()
