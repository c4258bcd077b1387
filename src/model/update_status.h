/*
 * Declares the update status record and its JSON writer; the record's defaulted equality compares
 * all four fields in order.
 */
#pragma once
// The self-update status the window shows.

#include <optional>
#include <string>

#include "model/json.h"

namespace tidewell::model {

struct UpdateStatus {
  std::string phase;
  std::string current_version;
  std::optional<std::string> available_version;
  std::string message;

  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

void put_update_status(JsonWriter& w, const UpdateStatus& status);

}  // namespace tidewell::model
