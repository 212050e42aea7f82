/*
 * Carries an operation's outcome as either its value or an error, by default a text that is ready
 * to show. Failure wraps an error and fail() builds one, so a function can return a plain value or
 * fail(...) and either converts implicitly into its Result, the error being converted into E on
 * the way. A Result<T> keeps the value or the error in one variant, while Result<void>, spelled
 * Status, keeps only an error and a flag. The value and error accessors assert that the Result
 * holds that side.
 */
#pragma once
// Errors as values: an operation returns its value or a text that is ready to show.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tesmar {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

// A string literal gets its own overload, so fail("text") stores an owned std::string rather than
// a pointer.
inline Failure<std::string> fail(const char* error) { return Failure<std::string>{std::string(error)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Skips Result itself and T, so copying, moving and the T constructor are used for those;
  // anything else T can be built from, such as a const char* for Result<std::string>, becomes a T
  // first.
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T>,
                                      int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  // Any Failure<F> converts as long as E can be built from F, so fail("x") works for a Result<int,
  // std::string>.
  template <class F>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Asks for the value only after has_value(); with asserts compiled out, std::get throws
  // std::bad_variant_access on the wrong side.
  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-built Status is a success with a default-built error.
  Result() = default;
  template <class F>
  Result(Failure<F> failure) : error_(E(std::move(failure.error))), failed_(true) {}  // NOLINT

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tesmar
