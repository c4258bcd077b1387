#pragma once
// Where a pairing token could leak in the command tests: files the receiver
// wrote, and anything it sent the service beside the Authorization header.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder/temp_folder.h"
#include "support/test_service/exchange.h"

namespace tidewell::app {

// Every file under `folder` that holds `text`.
inline std::vector<std::filesystem::path> files_holding(const std::filesystem::path& folder,
                                                        const std::string& text) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && testing::read_whole_file(entry.path()).find(text) != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Each part of a request that holds `text`, other than an Authorization
// header's value, as "<method> <path>: <part>".
inline std::vector<std::string> requests_holding(const std::vector<testing::Request>& requests,
                                                 const std::string& text) {
  std::vector<std::string> found;
  for (const testing::Request& request : requests) {
    const std::string where = request.method + " " + request.path + ": ";
    if (request.path.find(text) != std::string::npos) found.push_back(where + "path");
    if (request.body.find(text) != std::string::npos) found.push_back(where + "body");
    for (const auto& [name, value] : request.headers) {
      if (name.find(text) != std::string::npos ||
          (!testing::equal_ignoring_case(name, "Authorization") && value.find(text) != std::string::npos)) {
        found.push_back(where + "header " + name);
      }
    }
  }
  return found;
}

}  // namespace tidewell::app
