#pragma once
// An agent's request for permission, shown to the person one at a time.

#include <string>

#include "model/json.h"

namespace tidewell::model {

struct ApprovalRequest {
  std::string id;       // "approval-" and a process-wide counter
  std::string title;    // what the agent asks to do, at most 32768 bytes
  std::string details;  // at most 32768 bytes

  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

// The person's (or the automatic) answer to one request, sent to the run.
struct ApprovalAnswer {
  std::string id;  // the id of the ApprovalRequest
  bool approve = false;

  friend bool operator==(const ApprovalAnswer&, const ApprovalAnswer&) = default;
};

void put_approval_request(JsonWriter& w, const ApprovalRequest& request);

}  // namespace tidewell::model
