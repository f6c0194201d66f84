// Failures as values: the one convention of every layer. Header-only and free of any
// operating-system call, so the property-list reader can share it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora::platform {

// A failure as text, for one log line, and the errno value behind it (0 when there is none),
// for callers that treat some failures differently (a missing file is not a fault). errno
// becomes one of these in one place (posix_error.h).
struct Error {
  std::string description;
  int code = 0;
};

// The one failure convention of the code: an operation that gives a value returns a
// Result<T>, one that gives nothing returns std::optional<Error> (nullopt on success). The
// layer that has the context writes the log line, once; nothing throws across a layer.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}   // NOLINT(google-explicit-constructor)
  Result(Error error) : value_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  const Error& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, Error> value_;
};

}  // namespace velmora::platform
