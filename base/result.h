// SPDX-License-Identifier: MIT
// Failures as values: the one convention of every layer. Header-only and free of any
// operating-system call, so every folder can share it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora {

// What the operating system said when a call failed: its words, for one log line, and the
// errno value behind them (0 when there is none). errno becomes one of these in one place
// (platform/posix_error.h); only platform/ looks at the value, and never as a category of
// the code's own: those are enumerations with a detail (base/reasons.h).
struct Error {
  std::string description;
  int code = 0;
  bool operator==(const Error&) const = default;
};

// The one failure convention of the code: an operation gives its value or the reason it has
// none. E is the reason's type: Error for what the system said, a typed reason where callers
// treat reasons apart. The layer that has the context writes the log line, once; nothing
// throws across a layer.
template <class T, class E = Error>
class Result {
 public:
  Result(T value)
      : value_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error)
      : value_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(value_); }
  const T& operator*() const { return std::get<0>(value_); }
  T* operator->() { return &std::get<0>(value_); }
  const T* operator->() const { return &std::get<0>(value_); }
  const E& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, E> value_;
};

// An operation that gives nothing: success is the default value.
template <class E>
class Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

}  // namespace velmora
