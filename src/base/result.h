#pragma once
// Failures are values: an operation returns Result<T> holding either its value
// or an Error whose text is shown to the user unchanged.
#include <optional>
#include <string>
#include <utility>
#include <variant>

// What kind of failure an error is; the wiring maps kinds to HTTP statuses in
// one table, so operations never speak HTTP.
enum class ErrorKind {
  Failed,       // the operation itself failed
  BadRequest,   // a missing or malformed argument
  NotFound,     // a named thing that does not exist
  Conflict,     // the state does not allow it (exists already, in use)
  Busy,         // another task is running
  Refused,      // a refusal the caller reads from the reply itself, not its status
  WrongMethod,  // the route does not take the request's method
};

struct Error {
  std::string msg;
  ErrorKind kind = ErrorKind::Failed;
};

inline Error err(std::string msg, ErrorKind kind = ErrorKind::Failed) { return Error{std::move(msg), kind}; }
inline Error badRequest(std::string msg) { return err(std::move(msg), ErrorKind::BadRequest); }
inline Error notFound(std::string msg) { return err(std::move(msg), ErrorKind::NotFound); }
inline Error conflict(std::string msg) { return err(std::move(msg), ErrorKind::Conflict); }
inline Error busy(std::string msg) { return err(std::move(msg), ErrorKind::Busy); }
inline Error refused(std::string msg) { return err(std::move(msg), ErrorKind::Refused); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& msg() const { return std::get<1>(v_).msg; }
  ErrorKind kind() const { return std::get<1>(v_).kind; }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation with no value: empty on success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : e_(std::move(e)) {}
  static Status success() { return {}; }
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }
  const std::string& msg() const { return e_->msg; }
  ErrorKind kind() const { return e_->kind; }

 private:
  std::optional<Error> e_;
};
