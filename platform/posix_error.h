// SPDX-License-Identifier: MIT
// The one place where an errno value becomes an Error. The texts are the C library's own,
// read in the C locale (the scheduler never calls setlocale), so log lines stay in English.
#pragma once

#include <string.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace velmora::platform {

namespace detail {
// strerror_r comes in two shapes: XSI returns an int and fills the buffer, GNU returns the
// text (which may or may not be the buffer). Overloads pick whichever the C library declares.
inline std::string StrerrorResult(int rc, const char* buffer, int err) {
  return rc == 0 ? std::string(buffer) : "Unknown error " + std::to_string(err);
}
inline std::string StrerrorResult(const char* text, const char*, int) {
  return text;
}
}  // namespace detail

// The C library's text for err, e.g. "No such file or directory".
inline std::string ErrnoText(int err) {
  char buffer[256] = {};
  return detail::StrerrorResult(strerror_r(err, buffer, sizeof buffer), buffer, err);
}

// "No such file or directory"
inline Error ErrnoError(int err) {
  return Error{ErrnoText(err), err};
}

// "<context>: No such file or directory", context being usually the path concerned.
inline Error ErrnoError(std::string_view context, int err) {
  return Error{std::string(context) + ": " + ErrnoText(err), err};
}

// The failing path and the C library's text for err.
inline PathError PathErrnoError(std::string path, int err) {
  return PathError{std::move(path), ErrnoError(err)};
}

}  // namespace velmora::platform
