#pragma once
// What the loopback test service answers when a test scripted nothing: the
// receiver endpoints answer as a quiet service that accepts everything, and any
// other request gets 404 with {"error":{"message":"Not found"}}.

#include "support/test_service/exchange.h"

namespace tidewell::testing {

// pairings: a valid pairing start; pairing poll: "pending"; heartbeat, search
// report, disconnect: {}; claim: no task; project-searches/next: no search;
// task GET: the task, "running" and not cancelled; task report: the task with
// the reported status, output, error and claim token; project-catalog: the
// acknowledgement of exactly what was sent (revision = sequence). The query
// part of a path is ignored.
Reply default_reply(const Request& request);

}  // namespace tidewell::testing
