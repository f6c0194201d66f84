# SPDX-License-Identifier: MIT
# The scheduler runs all day in every session, so it is built the way distributions build
# their daemons: a position-independent executable (its addresses randomised at every start)
# with full RELRO (relocations read-only once resolved, all of them at start), always.
#
# The stack protector, the fortified C library calls, stack clash protection and control-flow
# protection are the packager's choice: a build whose flags name one keeps theirs. A build of type None is a packager's build whose flags
# are all theirs (Debian's dpkg-buildflags), so it gets nothing of ours; any other build whose
# flags say nothing of them gets ours. Fortify needs the optimiser, so Debug builds go without.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Both, whatever the build type: they change no code, and a packager's relro alone would leave
# the global offset table writable until each symbol's first call.
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "relro")
  add_link_options(LINKER:-z,relro)
endif()
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(-z,|-z |-z)now")
  add_link_options(LINKER:-z,now)
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" _velmora_type)
set(_velmora_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS_${_velmora_type}} "
                   "${CMAKE_CXX_FLAGS_${_velmora_type}}")
# What the programs should show, ours or the packager's, for the hardening test.
set(VELMORA_EXPECT_STACK_PROTECTOR OFF)
set(VELMORA_EXPECT_FORTIFY OFF)
if(_velmora_flags MATCHES "-fstack-protector(-strong|-all)?( |$)")
  set(VELMORA_EXPECT_STACK_PROTECTOR ON)
endif()
if(_velmora_flags MATCHES "-D *_FORTIFY_SOURCE=[1-9]" AND NOT _velmora_flags MATCHES "-O0")
  set(VELMORA_EXPECT_FORTIFY ON)
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "None")
  if(NOT _velmora_flags MATCHES "stack-protector")
    add_compile_options(-fstack-protector-strong)
    set(VELMORA_EXPECT_STACK_PROTECTOR ON)
  endif()
  if(NOT _velmora_flags MATCHES "stack-clash-protection")
    check_cxx_compiler_flag(-fstack-clash-protection VELMORA_HAS_STACK_CLASH_PROTECTION)
    if(VELMORA_HAS_STACK_CLASH_PROTECTION)
      add_compile_options(-fstack-clash-protection)
    endif()
  endif()
  # Intel's control-flow enforcement: x86 only, hence the check.
  if(NOT _velmora_flags MATCHES "cf-protection")
    check_cxx_compiler_flag(-fcf-protection VELMORA_HAS_CF_PROTECTION)
    if(VELMORA_HAS_CF_PROTECTION)
      add_compile_options(-fcf-protection)
    endif()
  endif()
  # Not under the sanitizers, which check the same calls their own way.
  if(NOT _velmora_flags MATCHES "_FORTIFY_SOURCE" AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    if(_velmora_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
      set(VELMORA_EXPECT_FORTIFY ON)
    endif()
  endif()
endif()
# Clang with glibc's headers turns few calls into their checking variants (none of this code's,
# as it stands), so only a GCC build is expected to show them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VELMORA_EXPECT_FORTIFY OFF)
endif()
unset(_velmora_type)
unset(_velmora_flags)
