#pragma once
// A value or the reason there is none. The description layer reports every failure this way:
// a file a user wrote is expected to be wrong now and then, and the caller decides whether that
// ends a run, raises a Python exception or becomes a console message.

#include <string>
#include <utility>
#include <variant>

namespace velmor::description {

// Why a description could not be read or written. `message` is complete on its own (it names
// the key and the line where there are any, and says what to fix); `key` and `line` repeat them
// for callers that point at the place: key empty and line 0 when the failure has no place.
struct DescriptionError {
  std::string message;
  std::string key;  // dotted TOML key ("band.start", "b[2]"), or the quantity of a legacy record
  int line = 0;     // 1-based line of the file, 0 when not tied to one
};

// The subset of std::expected (C++23) this layer needs.
template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(DescriptionError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Precondition for value() and operator*: has_value(); for error(): !has_value().
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const DescriptionError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, DescriptionError> state_;
};

}  // namespace velmor::description
