# SPDX-License-Identifier: MIT
# The scheduler runs all day in every session, so its own pages count: every page of its file
# that it touches is memory no other process shares. Three things keep it small without
# making a pass slower:
#   - section garbage collection: each function and datum in a section of its own, and the
#     linker drops those nothing reaches;
#   - link-time optimisation of the scheduler (GCC), which inlines across files and drops what
#     is then unused; the libraries keep ordinary code beside it (fat objects), so the tests,
#     the inspector and the benchmarks link them as usual;
#   - the cold paths optimised for size: start-up, the log, the lock, the launcher's set-up and
#     the folders are run once a minute at most. The schedule's reading and compiling and the
#     due test (plist/, schedule/, base/) keep the build's own level.
# A packager's flags stay theirs: a build whose flags turn link-time optimisation off gets none
# from us, and one that asks for it already gets it once. The sanitizer and fuzz builds, and
# builds without optimisation, get none of this.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

string(TOUPPER "${CMAKE_BUILD_TYPE}" _velmora_type)
set(_velmora_lean_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_velmora_type}}")
set(VELMORA_LEAN OFF)
if(NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ AND NOT _velmora_type STREQUAL "DEBUG"
   AND NOT _velmora_lean_flags MATCHES "(^| )-O0( |$)")
  set(VELMORA_LEAN ON)
endif()

if(VELMORA_LEAN)
  check_cxx_compiler_flag("-ffunction-sections -fdata-sections" VELMORA_HAS_SECTIONS)
  check_linker_flag(CXX "LINKER:--gc-sections" VELMORA_HAS_GC_SECTIONS)
  if(VELMORA_HAS_SECTIONS AND VELMORA_HAS_GC_SECTIONS)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(LINKER:--gc-sections)
  endif()
  # The libraries' fat objects hold link-time code too, and GCC's linker plugin would use it in
  # every program that links them. Only the scheduler is worth that link (the inspector's took
  # 7 s instead of 1): the others link the ordinary code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT _velmora_lean_flags MATCHES "-f(no-)?lto")
    add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:VELMORA_LTO>>>:-fno-lto>")
  endif()
endif()

# Called once the targets exist: the scheduler's libraries and the scheduler itself.
function(velmora_lean scheduler)
  if(NOT VELMORA_LEAN)
    return()
  endif()
  # Size over speed where a pass does not wait on it.
  file(GLOB _cold CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/*.cpp
       ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/edition/*.cpp
       ${PROJECT_SOURCE_DIR}/cmdfile/*.cpp)
  set_source_files_properties(${_cold} PROPERTIES COMPILE_OPTIONS -Os)

  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR _velmora_lean_flags MATCHES "-fno-lto")
    return()
  endif()
  check_cxx_compiler_flag("-flto=auto -ffat-lto-objects" VELMORA_HAS_LTO)
  if(NOT VELMORA_HAS_LTO)
    return()
  endif()
  foreach(lib ${ARGN})
    target_compile_options(${lib} PRIVATE -flto=auto -ffat-lto-objects)
  endforeach()
  target_compile_options(${scheduler} PRIVATE -flto=auto)
  target_link_options(${scheduler} PRIVATE -flto=auto)
  set_target_properties(${scheduler} PROPERTIES VELMORA_LTO ON)
endfunction()

unset(_velmora_type)
# _velmora_lean_flags stays: velmora_lean() reads it when it is called.
