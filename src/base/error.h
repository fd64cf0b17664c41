#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// Absent on success, else a one-line message that names the offending value.
// Callers pass a message on unchanged; the C boundary turns it into the result text.
using Error = std::optional<std::string>;

// What ended a planning call short of a solution. The front ends answer each
// kind their own way; none of them learns a kind from a text.
enum class FailureKind : std::uint8_t {
  Document,      // the document does not decode
  Limit,         // input beyond the model's limits: a value the model cannot read
  NoAssignment,  // a delivery with no trial to place it: NO ASSIGNMENT FOUND
  Deadline,      // the call's deadline passed
  OutOfMemory,   // an allocation failed
  Internal,      // anything else thrown while planning
};

// An Error that also carries its kind: absent on success, else the kind and
// the one-line text. Read like an Error (`if (failure)`, `*failure` is the
// text), so that code passing one on does not change.
class Failure {
 public:
  Failure() = default;
  Failure(FailureKind kind, std::string text) : failed_(Failed{std::move(text), kind}) {}

  explicit operator bool() const { return failed_.has_value(); }
  bool has_value() const { return failed_.has_value(); }
  // Read only when set.
  FailureKind kind() const { return failed_->kind; }
  const std::string& text() const { return failed_->text; }
  const std::string& operator*() const { return failed_->text; }
  std::string& operator*() { return failed_->text; }
  const std::string* operator->() const { return &failed_->text; }
  friend bool operator==(const Failure&, const Failure&) = default;

 private:
  struct Failed {
    std::string text;
    FailureKind kind;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::optional<Failed> failed_;  // absent on success, the common case: as cheap to pass on as an Error
};

// A value together with the error of the operation that made it.
// When `error` is set, `value` is empty and the caller ignores it.
template <typename T, typename E = Error>
struct Result {
  T value{};
  E error;
};

template <typename T>
[[nodiscard]] Result<T> failure(std::string message) {
  return Result<T>{T{}, Error{std::move(message)}};
}

template <typename T>
[[nodiscard]] Result<T, Failure> failure(Failure failed) {
  return Result<T, Failure>{T{}, std::move(failed)};
}
