/*
 * Writes an ApprovalRequest as a JSON object with id, title and details, in that order.
 */
#include "model/approval_request.h"

namespace tidewell::model {

void put_approval_request(JsonWriter& w, const ApprovalRequest& request) {
  w.begin_object();
  w.key("id");
  w.text(request.id);
  w.key("title");
  w.text(request.title);
  w.key("details");
  w.text(request.details);
  w.end_object();
}

}  // namespace tidewell::model
