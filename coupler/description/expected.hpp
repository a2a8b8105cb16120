#pragma once
// A value or the reason there is none. The description layer reports every failure this way:
// a file a user wrote is expected to be wrong now and then, and the caller decides whether that
// ends a run, raises a Python exception or becomes a console message. The error and the result
// are the libraries' own (core::Error, core::Expected), so a description's failure reaches the
// command line and Python as any other does.

#include <string>
#include <utility>

#include "coupler/core/error.hpp"

namespace velmor::description {

// Why a description could not be read or written: the program's one error type. `message` is
// complete on its own (it names the key and the line where there are any, and says what to fix);
// `item` and `line` repeat them for callers that point at the place: the dotted TOML key
// ("band.start", "b[2]") or the quantity of a legacy record, and the 1-based line of the file,
// empty and 0 when the failure has no place. `code` is invalid_argument for a wrong value,
// limit_exceeded for a band beyond the grid limit, not_found / io_failure for a file.
using DescriptionError = core::Error;

template <class T>
using Expected = core::Expected<T>;

// A description's failure: a value the user wrote that must be fixed.
inline DescriptionError description_error(std::string message, std::string key = {}, int line = 0) {
  return core::Error{core::ErrorCode::invalid_argument, std::move(message), std::move(key), line};
}

}  // namespace velmor::description
