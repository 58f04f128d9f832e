# `cmake --install` (and `make install`) lays out the folder the program updates itself in:
#
#   <prefix>/lib/palvenor/app-<version>/   the program and the signer library it loads from its folder
#   <prefix>/lib/palvenor/current          a symbolic link to the version the launcher starts
#   <prefix>/bin/palvenor                  the launcher: runs current/palvenor
#   <prefix>/share/applications/palvenor.desktop and the icon
#
# An update unpacks the next version beside the first and switches `current` with one rename, so
# the whole root belongs to the user who runs the program: the prefix defaults to ~/.local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Install prefix (per user: the program updates itself there)" FORCE)
endif()

set(PALVENOR_INSTALL_APP_DIR "lib/palvenor/app-${PROJECT_VERSION}")

# CMake skips a file whose installed copy has the same time to the second, and the release program
# and the one that pins the development key are often linked in the same second: each component
# removes the installed program first, so the one asked for is the one left.
set(_remove_program "file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PALVENOR_INSTALL_APP_DIR}/palvenor\")")
install(CODE "${_remove_program}" COMPONENT program)
install(CODE "${_remove_program}" COMPONENT development-feed-key EXCLUDE_FROM_ALL)
install(TARGETS palvenor RUNTIME DESTINATION "${PALVENOR_INSTALL_APP_DIR}" COMPONENT program)
install(TARGETS palvenor_siidte LIBRARY DESTINATION "${PALVENOR_INSTALL_APP_DIR}" COMPONENT program)
# Only when asked for at that install (`PALVENOR_DEV_FEED_KEY=ON make install`, the development
# update walk of scripts/run-dev.sh): the program that also pins the build folder's development
# feed key, in the installed program's place.
install(PROGRAMS "$<TARGET_FILE:palvenor-dev>" DESTINATION "${PALVENOR_INSTALL_APP_DIR}" RENAME palvenor
        COMPONENT development-feed-key EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/resources/logo/app-icon.svg"
        DESTINATION share/icons/hicolor/scalable/apps RENAME palvenor.svg COMPONENT program)

# The launcher and desktop entry name the final prefix (`cmake --install --prefix` may change it);
# DESTDIR only moves where they are written.
string(CONFIGURE [[
  set(_prefix "${CMAKE_INSTALL_PREFIX}")
  set(_root "${_prefix}/lib/palvenor")
  set(_dest "$ENV{DESTDIR}${_root}")
  set(_version "@PROJECT_VERSION@")
  file(MAKE_DIRECTORY "${_dest}")
  file(REMOVE "${_dest}/current.new")
  file(CREATE_LINK "app-${_version}" "${_dest}/current.new" SYMBOLIC)
  file(RENAME "${_dest}/current.new" "${_dest}/current")
  message(STATUS "current -> app-${_version}")

  # The prefix is written into a shell script and a desktop entry: quoted for each, so a home
  # folder with spaces or shell characters works and none of them is ever run.
  if(_prefix MATCHES "[\n\r]")
    message(FATAL_ERROR "The install prefix may not hold a line break: ${_prefix}")
  endif()
  string(REPLACE "'" "'\\''" _sh_root "${_root}")
  file(WRITE "$ENV{DESTDIR}${_prefix}/bin/palvenor" "#!/bin/sh
# Starts the installed version that \"current\" names; updates switch that link.
exec '${_sh_root}/current/palvenor' \"$@\"
")
  file(CHMOD "$ENV{DESTDIR}${_prefix}/bin/palvenor"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  message(STATUS "Launcher: ${_prefix}/bin/palvenor")

  # Desktop entry: the launcher as one quoted argument (backslash, double quote, backquote and
  # dollar escaped inside the quotes), then every backslash doubled for the value itself, % as %%.
  set(_exec "${_prefix}/bin/palvenor")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "%" "%%" _exec "${_exec}")
  file(WRITE "$ENV{DESTDIR}${_prefix}/share/applications/palvenor.desktop" "[Desktop Entry]
Type=Application
Name=Palvenor
Comment=Punto de venta
Exec=\"${_exec}\"
Icon=palvenor
Terminal=false
Categories=Office;Finance;
")
  message(STATUS "Desktop entry: ${_prefix}/share/applications/palvenor.desktop")
]] _palvenor_install_layout @ONLY)
install(CODE "${_palvenor_install_layout}" COMPONENT program)
