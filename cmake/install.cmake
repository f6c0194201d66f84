# SPDX-License-Identifier: MIT
# Install rules. The scheduler finds the main executable from its own bundle (three folders up,
# then MacOS/<application name>), so it is installed inside the application's bundle:
#   <bundle>/Contents/MacOS/                                     the application's executable goes here
#   <bundle>/Contents/Library/LoginItems/Velmora Scheduler.app/Contents/MacOS/velmora-scheduler
# with a systemd user unit, an XDG autostart entry and the manual pages beside it.
include(GNUInstallDirs)

set(VELMORA_APP_BUNDLE_DIR "" CACHE PATH
    "The application's bundle (.../<application name>.app) to install the scheduler into; empty: <libexecdir>/velmora/<application name>.app")
set(VELMORA_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE PATH
    "Where the systemd user unit goes (relative: below the prefix)")

# The manual pages, with the version filled in: every dist/*.1 and dist/*.5 there is.
file(GLOB _velmora_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/dist/*.1"
     "${PROJECT_SOURCE_DIR}/dist/*.5")
foreach(page IN LISTS _velmora_pages)
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  configure_file("${page}" "${CMAKE_BINARY_DIR}/man/man${section}/${name}" @ONLY)
  list(APPEND VELMORA_MANUAL_PAGES "man${section}/${name}")
endforeach()

if(VELMORA_APP_BUNDLE_DIR)
  set(_velmora_bundle "${VELMORA_APP_BUNDLE_DIR}")
else()
  set(_velmora_bundle "${CMAKE_INSTALL_LIBEXECDIR}/velmora/${VELMORA_APP_NAME}.app")
endif()
set(_velmora_scheduler_dir
    "${_velmora_bundle}/Contents/Library/LoginItems/Velmora Scheduler.app/Contents/MacOS")

# What the install-time script needs: the folders as configured (relative ones are below the
# prefix given at install time, absolute ones are fixed), and the prefix they were set for.
set(_velmora_generated "${CMAKE_BINARY_DIR}/dist")
install(CODE "
set(VELMORA_APP_NAME [==[${VELMORA_APP_NAME}]==])
set(VELMORA_CONFIGURED_PREFIX [==[${CMAKE_INSTALL_PREFIX}]==])
set(VELMORA_SCHEDULER_DIR [==[${_velmora_scheduler_dir}]==])
set(VELMORA_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
set(VELMORA_LIBDIR [==[${CMAKE_INSTALL_LIBDIR}]==])
set(VELMORA_MANDIR [==[${CMAKE_INSTALL_MANDIR}]==])
set(VELMORA_SYSCONFDIR [==[${CMAKE_INSTALL_SYSCONFDIR}]==])
set(VELMORA_UNIT_DIR [==[${VELMORA_SYSTEMD_USER_UNIT_DIR}]==])
set(VELMORA_DIST [==[${PROJECT_SOURCE_DIR}/dist]==])
set(VELMORA_GENERATED [==[${_velmora_generated}]==])
set(VELMORA_INSPECTOR $<TARGET_EXISTS:velmora-schedule>)
")
# First: the folders for this prefix, a warning for any that leaves it, and a refusal of a
# scheduler path that systemd cannot start; nothing is installed yet.
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install-paths.cmake")

install(TARGETS velmora-scheduler RUNTIME DESTINATION "${_velmora_scheduler_dir}")
# The application's executable is not ours; only its folder is made.
install(DIRECTORY DESTINATION "${_velmora_bundle}/Contents/MacOS")
if(TARGET velmora-schedule)
  install(TARGETS velmora-schedule RUNTIME DESTINATION "${_velmora_scheduler_dir}")
  # Completion for the inspector, where bash-completion and zsh look for a package's own.
  install(FILES "${CMAKE_SOURCE_DIR}/dist/completion/velmora-schedule.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
          RENAME velmora-schedule)
  install(FILES "${CMAKE_SOURCE_DIR}/dist/completion/_velmora-schedule"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
endif()
foreach(page IN LISTS VELMORA_MANUAL_PAGES)
  get_filename_component(section "${page}" DIRECTORY)
  install(FILES "${CMAKE_BINARY_DIR}/man/${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/${section}")
endforeach()

# The unit, the autostart entry and the link to the inspector name installed paths, so they are
# made at install time, below the prefix given then (cmake --install --prefix).
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install-generated.cmake")

# The folders as this configuration resolved them, for the install test.
list(JOIN VELMORA_MANUAL_PAGES " " _velmora_pages)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/install-layout.txt" CONTENT "\
app_bundle_dir=${VELMORA_APP_BUNDLE_DIR}
libexecdir=${CMAKE_INSTALL_LIBEXECDIR}
bindir=${CMAKE_INSTALL_BINDIR}
mandir=${CMAKE_INSTALL_MANDIR}
datadir=${CMAKE_INSTALL_DATADIR}
sysconfdir=${CMAKE_INSTALL_SYSCONFDIR}
systemd_user_unit_dir=${VELMORA_SYSTEMD_USER_UNIT_DIR}
manual_pages=${_velmora_pages}
version=${PROJECT_VERSION}
")

unset(_velmora_pages)
unset(_velmora_bundle)
unset(_velmora_scheduler_dir)
unset(_velmora_generated)
