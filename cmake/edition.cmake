# SPDX-License-Identifier: MIT
# The edition table (edition/editions.tsv) is the one home of the editions' names. From it the
# build makes:
#   VELMORA_APP_NAME                       the application name of the build's edition, for the
#                                          install layout;
#   generated/edition/edition_table.h      the C++ table that edition/edition.cpp looks up;
#   edition.env                            the edition for the scripts around the build (the
#                                          demo, the benchmarks), read by a shell or by shlex.
set(_velmora_table "${PROJECT_SOURCE_DIR}/edition/editions.tsv")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velmora_table}")
file(STRINGS "${_velmora_table}" _velmora_lines ENCODING UTF-8)

# A C++ string literal's body: backslash and double quote escaped.
function(_velmora_cxx_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# A shell word in single quotes: a quote inside becomes '\''.
function(_velmora_shell_word out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

set(VELMORA_EDITION_CODES "")
set(_velmora_rows "")
foreach(line IN LISTS _velmora_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  # Tabs separate the fields; no name holds a semicolon, so the list split is safe.
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  list(GET fields 0 key)
  if(key STREQUAL "company" AND count EQUAL 2)
    list(GET fields 1 _velmora_company)
  elseif(key STREQUAL "products" AND count EQUAL 2)
    list(GET fields 1 _velmora_products)
  elseif(key MATCHES "^[0-9]+$" AND count EQUAL 4)
    list(GET fields 1 name)
    list(GET fields 2 folder)
    list(GET fields 3 id)
    list(APPEND VELMORA_EDITION_CODES ${key})
    foreach(field name folder id)
      _velmora_cxx_text(${field}_cxx "${${field}}")
    endforeach()
    string(APPEND _velmora_rows "    {${key}, \"${name_cxx}\", \"${folder_cxx}\", \"${id_cxx}\"},\n")
    if(key STREQUAL VELMORA_SERVER_TYPE)
      set(VELMORA_APP_NAME "${name}")
      set(_velmora_folder "${folder}")
      set(_velmora_id "${id}")
    endif()
  else()
    message(FATAL_ERROR "${_velmora_table}: not a row of the edition table: ${line}")
  endif()
endforeach()
if(NOT DEFINED _velmora_company OR NOT DEFINED _velmora_products)
  message(FATAL_ERROR "${_velmora_table} names no company or products folder")
endif()

# A code outside the table would build a scheduler that runs without jobs, silently.
if(NOT VELMORA_SERVER_TYPE IN_LIST VELMORA_EDITION_CODES)
  list(JOIN VELMORA_EDITION_CODES ", " _velmora_codes)
  message(FATAL_ERROR "VELMORA_SERVER_TYPE must be an edition code: one of ${_velmora_codes}")
endif()

_velmora_cxx_text(_velmora_company_cxx "${_velmora_company}")
_velmora_cxx_text(_velmora_products_cxx "${_velmora_products}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/edition/edition_table.h" @ONLY CONTENT "\
// Made by the build from edition/editions.tsv: edit the table there, not this file.
#pragma once

#include <string_view>

#include \"edition/edition.h\"

namespace velmora::generated {

struct EditionRow {
  ServerType type;
  std::string_view appName;
  std::string_view folderName;
  std::string_view bundleId;
};

inline constexpr char kCompanyFolder[] = \"${_velmora_company_cxx}\";
inline constexpr char kProductsFolder[] = \"${_velmora_products_cxx}\";

inline constexpr EditionRow kEditions[] = {
${_velmora_rows}};

}  // namespace velmora::generated
")

foreach(field company products folder id)
  _velmora_shell_word(_velmora_${field}_sh "${_velmora_${field}}")
endforeach()
_velmora_shell_word(_velmora_name_sh "${VELMORA_APP_NAME}")
_velmora_shell_word(_velmora_path_sh "${_velmora_company}/${_velmora_products}/${_velmora_folder}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/edition.env" @ONLY CONTENT "\
# The edition this build serves, from edition/editions.tsv; written by the build.
VELMORA_SERVER_TYPE=${VELMORA_SERVER_TYPE}
VELMORA_APP_NAME=${_velmora_name_sh}
VELMORA_APP_FOLDER=${_velmora_folder_sh}
VELMORA_BUNDLE_ID=${_velmora_id_sh}
VELMORA_EDITION_PATH=${_velmora_path_sh}
")

unset(_velmora_table)
unset(_velmora_lines)
unset(_velmora_rows)
unset(_velmora_codes)
