// Error values of the poll and pty layers: an OS error number or a kind with a fixed text.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kel::tidewell {

enum class ErrorKind { os, other, timed_out, write_zero };

struct IoError {
  ErrorKind kind = ErrorKind::other;
  int os_code = 0;   // set for ErrorKind::os
  std::string text;  // the fixed text; for an OS error an optional context that replaces the plain form

  static IoError from_errno(int code) { return {ErrorKind::os, code, {}}; }
  static IoError last_os_error() { return from_errno(errno); }
  static IoError other(std::string message) { return {ErrorKind::other, 0, std::move(message)}; }
  static IoError timed_out(std::string message) { return {ErrorKind::timed_out, 0, std::move(message)}; }

  bool is_os(int code) const { return kind == ErrorKind::os && os_code == code; }
  // The text when there is one, else "<strerror> (os error N)".
  std::string to_string() const;
};

// A value or an error. Kept small on purpose: callers test ok() and take value() or error().
template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  IoResult(IoError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const IoError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

template <>
class [[nodiscard]] IoResult<void> {
 public:
  IoResult() = default;
  IoResult(IoError error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const IoError& error() const { return *e_; }

 private:
  std::optional<IoError> e_;
};

using IoStatus = IoResult<void>;

}  // namespace kel::tidewell
