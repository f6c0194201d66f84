# The shipped scheduler, its dynamic twin, and the edition file that scripts read.
#
# velmora-scheduler idles all day beside the application, so it is linked fully static on glibc
# (VELMORA_STATIC): no shared library is mapped, and only the code it calls is kept. It is
# compiled apart from the velmora libraries, which the tests and benchmarks use at their own
# optimisation level. velmora-scheduler-dynamic is the same program linked as before, for what
# needs a dynamic executable: libfaketime cannot preload into a static one.
#
# Static glibc warns that getpwuid_r needs the shared NSS modules of the same glibc at run time.
# The scheduler calls it only when HOME is unset or relative, to find the home folder; it then
# loads the modules that /etc/nsswitch.conf names, as a dynamic build would. Reading /etc/passwd
# ourselves would lose users served by other NSS sources, so the warning stays.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
  set(_velmora_static_default ON)
else()
  set(_velmora_static_default OFF)
endif()
set(VELMORA_STATIC ${_velmora_static_default} CACHE BOOL
    "Link velmora-scheduler fully static, size-optimised (glibc, libstdc++, expat)")

add_executable(velmora-scheduler-dynamic app/main.cpp)
target_link_libraries(velmora-scheduler-dynamic PRIVATE velmora)
if(NOT VELMORA_SANITIZE)
  # Its own C++ runtime frees it from the system's libstdc++ version and keeps only the code
  # it uses resident.
  target_link_options(velmora-scheduler-dynamic PRIVATE -static-libstdc++ -static-libgcc)
endif()

if(VELMORA_STATIC)
  find_library(VELMORA_EXPAT_STATIC NAMES libexpat.a REQUIRED)
  add_executable(velmora-scheduler app/main.cpp app/plain_terminate.cpp
                                   ${VELMORA_SOURCES} ${VELMORA_PLIST_SOURCES})
  target_include_directories(velmora-scheduler PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(velmora-scheduler PRIVATE VELMORA_SERVER_TYPE=${VELMORA_SERVER_TYPE})
  target_compile_options(velmora-scheduler PRIVATE -Os -ffunction-sections -fdata-sections)
  target_link_options(velmora-scheduler PRIVATE -static -Wl,--gc-sections
                      -Wl,-Map=${CMAKE_BINARY_DIR}/velmora-scheduler.map)
  target_link_libraries(velmora-scheduler PRIVATE ${VELMORA_EXPAT_STATIC})
else()
  add_executable(velmora-scheduler app/main.cpp)
  target_link_libraries(velmora-scheduler PRIVATE velmora)
  if(NOT VELMORA_SANITIZE)
    target_link_options(velmora-scheduler PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endif()

# build/edition.env: the edition of this build as the edition table gives it, for the demo and
# the bench scripts, so that the table is written down once (edition/edition.cpp).
add_executable(edition-env tools/edition_env.cpp)
target_link_libraries(edition-env PRIVATE velmora)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/edition.env
                   COMMAND edition-env ${CMAKE_BINARY_DIR}/edition.env
                   DEPENDS edition-env VERBATIM)
add_custom_target(edition_env ALL DEPENDS ${CMAKE_BINARY_DIR}/edition.env)
