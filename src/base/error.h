#pragma once

#include <optional>
#include <string>
#include <utility>

// Absent on success, else a one-line message that names the offending value.
// Callers pass a message on unchanged; the C boundary turns it into the result text.
using Error = std::optional<std::string>;

// A value together with the Error of the operation that made it.
// When `error` is set, `value` is empty and the caller ignores it.
template <typename T>
struct Result {
  T value{};
  Error error;
};

template <typename T>
[[nodiscard]] Result<T> failure(std::string message) {
  return Result<T>{T{}, Error{std::move(message)}};
}
