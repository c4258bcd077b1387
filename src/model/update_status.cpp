/*
 * Writes an UpdateStatus as a JSON object with the keys phase, currentVersion, availableVersion
 * and message, the third through optional_text.
 */
#include "model/update_status.h"

namespace tidewell::model {

void put_update_status(JsonWriter& w, const UpdateStatus& status) {
  w.begin_object();
  w.key("phase");
  w.text(status.phase);
  w.key("currentVersion");
  w.text(status.current_version);
  w.key("availableVersion");
  w.optional_text(status.available_version);
  w.key("message");
  w.text(status.message);
  w.end_object();
}

}  // namespace tidewell::model
