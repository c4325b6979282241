// Errors are values: every operation that can fail answers an Error or a
// Result<T>. An Error carries its message and its kind; messages are
// formatted with util::Sprintf so they read exactly as the messages users are
// told to expect.
//
// The ground floor: this module includes nothing of the project's own, and
// every other module may include it. Its names live in `vtr` itself, since
// every module speaks them.
#ifndef VTR_BASE_ERROR_H_
#define VTR_BASE_ERROR_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vtr {

// What a failure is, for callers that act on it. The kind is set where the
// fact is known (the context that ended, the git layer that read git's
// answer); a caller tests the kind, never the message. An error made from a
// message alone is kUnknown. Wrapping an error in a message of its own
// (Sprintf("...: %v", cause)) makes a new error of its own kind.
enum class ErrorKind {
  kUnknown,
  kCancelled,     // the call's context was cancelled
  kDeadline,      // the call's deadline passed
  kNotFound,      // what was asked for does not exist
  kRemoteMoved,   // the remote changed under the operation
  kLocalDamage,   // the local copy can no longer be used as it is
  kRefused,       // the peer refused (credentials, access rights)
  kInvalidInput,  // the caller's input is wrong
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const Error& other) const = default;

 private:
  ErrorKind kind_ = ErrorKind::kUnknown;
  std::string message_;
};

// Result<T> holds either a value of type T or an Error.
//
//   Result<Suite> r = Parse(text);
//   if (!r.ok()) return r.error();
//   Use(*r);
//
// Accessing value() of a failed result, or error() of a successful one, is a
// programming error (checked by assert in debug builds).
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }

  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  // By value, so that `for (auto& x : *Make())` never refers into the
  // destroyed temporary result.
  T value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The value, or `fallback` when the result failed.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() { return Status(); }

}  // namespace vtr

#endif  // VTR_BASE_ERROR_H_
