// ostrel::Status and ostrel::Result<T>: how a call inside the services and
// ostrel-server reports a failure that is part of its job — a statement the
// database refused, a batch whose rows cannot be saved, a bad configuration file,
// a port that cannot be listened on — as a value its caller must look at.
//
// A Status is ok, or a failure: the number and description of the ostrel::Error
// it stands for (the numbers of error.h, so that nothing is lost or mapped on the
// way). A Result<T> holds a T or a failed Status. Where a failure leaves the
// services (corvel::Database's calls, an error reply of ostrel-server, the
// server's exit status) ToError turns it into that ostrel::Error. What no caller
// plans for (a bug, a connection lost outside a statement, a broken invariant)
// stays an exception of ostrel::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/error.h"

namespace ostrel {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  // A failure; `code` is an ErrorNumber.
  Status(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status FromError(const Error& e) { return {e.Number(), e.Description()}; }

  bool Ok() const { return code_ == kOk; }
  std::int32_t Code() const { return code_; }
  const std::string& Message() const { return message_; }
  // The error a failure stands for (an ok Status has none: kErrGeneric).
  Error ToError() const { return Error(Ok() ? kErrGeneric : code_, message_); }

 private:
  static constexpr std::int32_t kOk = 0;  // no ErrorNumber is 0
  std::int32_t code_ = kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Both implicit, so that a function returns its value or its failure alike.
  Result(T value) : value_(std::move(value)) {}
  // `failure` must not be ok: a Result without a value says why.
  Result(Status failure) : failure_(std::move(failure)) {}

  bool Ok() const { return value_.has_value(); }
  // Why there is no value (ok when there is one).
  const Status& Failure() const { return failure_; }

  // The value, for a caller that lets a failure go on as ostrel::Error: throws it.
  T& Value() & {
    Checked();
    return *value_;
  }
  const T& Value() const& {
    Checked();
    return *value_;
  }
  T&& Value() && {
    Checked();
    return std::move(*value_);
  }

  // The value of a result known to be Ok.
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  void Checked() const {
    if (!value_) throw failure_.ToError();
  }

  std::optional<T> value_;
  Status failure_;
};

}  // namespace ostrel
