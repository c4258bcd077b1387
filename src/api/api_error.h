#pragma once
// The failure of one service call: the sentence the person sees and the
// reply's HTTP status.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/result.h"

namespace tidewell::api {

struct ApiError {
  std::string message;
  // The status of a complete reply (status line and whole body); 0 when the
  // request was not sent, no reply came, or the body broke off or was too large.
  std::uint16_t status = 0;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

template <class T>
using ApiResult = Result<T, ApiError>;

inline constexpr std::string_view kCannotReach = "Cannot reach Tidewell. Waiting for a connection.";
inline constexpr std::string_view kReplyTooLarge = "Task response exceeds the receiver limit.";
inline constexpr std::string_view kReplyInterrupted =
    "Task response was interrupted. The same request will be retried.";
inline constexpr std::string_view kInvalidReply = "Tidewell returned an invalid response.";
inline constexpr std::string_view kIncompleteReply = "Tidewell returned an incomplete response.";
inline constexpr std::string_view kRequestRefused = "Tidewell could not accept this request.";

inline Failure<ApiError> api_failure(std::string_view message, std::uint16_t status = 0) {
  return {ApiError{std::string(message), status}};
}

}  // namespace tidewell::api
