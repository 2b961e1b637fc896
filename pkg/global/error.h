#pragma once
// Errors as values: an error carries a message, an optional wrapped cause, the members of a
// joined error, and the fields of a database error when PostgreSQL reported one.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvik::global {

// What PostgreSQL reported for a failed statement.
struct DbError {
  std::string sqlstate;
  std::string message;
  std::string detail;
  std::string where;
  std::string hint;
  int position = 0;  // character of the statement, from 1; 0 when the report has none
  int line = 0;      // line of the server's source that reported it; 0 when none
};

class Error {
public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // A database error: the message is PostgreSQL's primary message.
  static Error FromDb(DbError db) {
    Error e(db.message);
    e.db_ = std::move(db);
    return e;
  }
  // Several errors reported as one; its text joins the members' texts by line ends.
  static Error Join(std::vector<Error> members);

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }
  // The database error of this error or of the first cause that has one.
  const DbError* Db() const;
  const std::vector<Error>& Members() const { return members_; }
  bool IsJoined() const { return !members_.empty(); }

private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::optional<DbError> db_;
  std::vector<Error> members_;
};

// A value or an error.
template <class T>
class Expected {
public:
  Expected(T value) : v_(std::move(value)) {}
  Expected(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// A value that means something also when a step failed (a record as far as it decoded, a right
// that failed to false) and the error of that step, if any.
template <class T>
struct Result {
  T value{};
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Success or an error.
class Status {
public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status Ok() { return {}; }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

private:
  std::optional<Error> error_;
};

}  // namespace tarvik::global
