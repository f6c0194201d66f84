# Install rules. The scheduler finds the main executable from its own bundle (three folders up,
# then MacOS/<application name>), so it is installed inside the application's bundle:
#   <bundle>/Contents/MacOS/                                     the application's executable goes here
#   <bundle>/Contents/Library/LoginItems/Velmora Scheduler.app/Contents/MacOS/velmora-scheduler
# with a systemd user unit, an XDG autostart entry and a manual page beside it.
include(GNUInstallDirs)

set(VELMORA_APP_BUNDLE_DIR "" CACHE PATH
    "The application's bundle (.../<application name>.app) to install the scheduler into; empty: <libexecdir>/velmora/<application name>.app")
set(VELMORA_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE PATH
    "Where the systemd user unit goes (relative: below the prefix)")

if(NOT VELMORA_APP_NAME)
  message(WARNING "Edition ${VELMORA_SERVER_TYPE} has no application name: nothing to install.")
  return()
endif()
if(VELMORA_APP_BUNDLE_DIR)
  set(_velmora_bundle "${VELMORA_APP_BUNDLE_DIR}")
else()
  set(_velmora_bundle "${CMAKE_INSTALL_LIBEXECDIR}/velmora/${VELMORA_APP_NAME}.app")
endif()
set(_velmora_scheduler_dir
    "${_velmora_bundle}/Contents/Library/LoginItems/Velmora Scheduler.app/Contents/MacOS")

install(TARGETS velmora-scheduler RUNTIME DESTINATION "${_velmora_scheduler_dir}")
# The application's executable is not ours; only its folder is made.
install(DIRECTORY DESTINATION "${_velmora_bundle}/Contents/MacOS")
if(TARGET velmora-schedule)
  install(TARGETS velmora-schedule RUNTIME DESTINATION "${_velmora_scheduler_dir}")
endif()

# The unit, the autostart entry and the link to the inspector name installed paths, so they are
# made at install time, below the prefix given then (cmake --install --prefix).
set(_velmora_generated "${CMAKE_BINARY_DIR}/dist")
install(CODE "
set(VELMORA_APP_NAME [==[${VELMORA_APP_NAME}]==])
set(VELMORA_SCHEDULER_DIR [==[${_velmora_scheduler_dir}]==])
set(VELMORA_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
set(VELMORA_DIST [==[${PROJECT_SOURCE_DIR}/dist]==])
set(VELMORA_GENERATED [==[${_velmora_generated}]==])
set(VELMORA_INSPECTOR $<TARGET_EXISTS:velmora-schedule>)
")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/install-generated.cmake")

install(FILES "${_velmora_generated}/velmora-scheduler.service"
        DESTINATION "${VELMORA_SYSTEMD_USER_UNIT_DIR}")
install(FILES "${_velmora_generated}/velmora-scheduler.desktop"
        DESTINATION "${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart")
install(FILES "${PROJECT_SOURCE_DIR}/dist/velmora-scheduler.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(TARGET velmora-schedule)
  install(FILES "${_velmora_generated}/velmora-schedule" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The folders as this configuration resolved them, for the install test.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/install-layout.txt" CONTENT "\
app_bundle_dir=${VELMORA_APP_BUNDLE_DIR}
libexecdir=${CMAKE_INSTALL_LIBEXECDIR}
bindir=${CMAKE_INSTALL_BINDIR}
mandir=${CMAKE_INSTALL_MANDIR}
sysconfdir=${CMAKE_INSTALL_SYSCONFDIR}
systemd_user_unit_dir=${VELMORA_SYSTEMD_USER_UNIT_DIR}
")

unset(_velmora_bundle)
unset(_velmora_scheduler_dir)
unset(_velmora_generated)
