#pragma once
// One way for the libraries to fail: a code the caller decides on, the item concerned and a
// message complete on its own. Libraries return it in an Expected; only the command line and the
// Python module turn it into an exit status or an exception, with the message unchanged, so both
// say the same words.

#include <string>
#include <utility>
#include <variant>

namespace velmor::core {

enum class ErrorCode {
  invalid_argument,  // a value outside its domain (not a number, not finite, not positive, ...)
  limit_exceeded,    // a request larger than the program takes (grid points, samples, modes)
  refused,           // a description the engine cannot analyse by its own rules
  not_found,         // an input file or folder that does not exist
  io_failure,        // a file that could not be read or written; the message gives the system's cause
  not_reached,       // an accuracy or a requirement that could not be met
  cancelled,         // the caller asked the work to stop (an interrupt)
  analysis_failed,   // a computation that could not finish at a point (a singular network, a floating-point fault)
  internal,          // a fault of the program itself
};

struct Error {
  ErrorCode code = ErrorCode::internal;
  std::string message;  // says what is wrong and what to fix; names the item and the line where there are any
  std::string item;     // the option, key, quantity or file concerned ("--accuracy", "band.step", "b[2]"); empty: none
  int line = 0;         // 1-based line of a file, 0 when not tied to one
};

// A value or the reason there is none: the subset of std::expected (C++23) the libraries need.
template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Precondition for value(), operator* and operator->: has_value(); for error(): !has_value().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or the reason of the failure.
template <>
class Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Expected<void>;

}  // namespace velmor::core
