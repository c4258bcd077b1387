#pragma once
// A loopback test service and clients that trust it, for the service client's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/api_client.h"
#include "support/test_service/test_service.h"

namespace tidewell::api {

class ClientTest : public ::testing::Test {
 protected:
  // A client of the test service; the token and device id as given.
  ApiClient client(std::optional<std::string> token = "tok-1",
                   std::optional<std::string> device_id = "device-1",
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return client_at(service.root(), std::move(token), std::move(device_id), limit);
  }

  ApiClient client_at(const std::string& root, std::optional<std::string> token,
                      std::optional<std::string> device_id,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    HttpSettings http;
    http.ca_pem = service.ca_pem();
    http.total_limit = limit;
    auto built = build_api_client(root, std::move(token), std::move(device_id), std::move(http));
    if (!built) ADD_FAILURE() << built.error();
    return std::move(built).value();
  }

  testing::TestService service;
};

}  // namespace tidewell::api
