/*
 * Holds either a value or a Failure wrapping an error in one variant, with a sentence as the
 * default error, so callers test ok() before reading either side. fail() builds a Failure that
 * converts into any Result whose error type can be made from it, and failure() hands an existing
 * error up unchanged. The void form keeps only an optional error.
 */
#pragma once
// A value or the reason there is none. A failure is a value too: the sentence
// the person (or the caller) is meant to see.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tidewell {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* message) { return {std::string(message)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Lets a Result<T> be returned from anything T can be built from; leaving out T and Result
  // itself keeps this template from taking over the copy, move and value constructors.
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class E2>
  Result(Failure<E2> failure) : state_(std::in_place_index<1>, Failure<E>{E(std::move(failure.error))}) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading value() on a failure, or error() on a success, makes std::get throw
  // std::bad_variant_access.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const { return std::get<1>(state_).error; }
  // The failure again, to hand up to the caller: `return r.failure();`
  Failure<E> failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure<E>> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  // A default-constructed void Result is a success, so `return {};` reports ok.
  Result() = default;
  template <class E2>
  Result(Failure<E2> failure) : error_(E(std::move(failure.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }
  Failure<E> failure() const { return {*error_}; }

 private:
  std::optional<E> error_;
};

}  // namespace tidewell
