#pragma once
// How a task's final report reaches the service: saved as an outbox before
// the first attempt, sent until the service confirms it, and only then
// cleared together with the task's receipt. Also how the worker shows a
// failed service request.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/api_client.h"
#include "kit/result.h"
#include "model/connection.h"
#include "model/task_outbox.h"
#include "worker/shared.h"

namespace tidewell::worker {

// While the connection is unchanged: "Connection unavailable", with
// `message` (cut to 32768 bytes) as the error.
void mark_connection_unavailable(Shared& shared, const model::ConnectionIdentity& identity, std::string_view message);

// What the window shows of a final report as the last task's result: its
// status, then ": " and its error when it has one.
std::string result_line(const model::Report& report);

// Sends a final report. A 409 counts as delivered when the service already
// holds a final status for the task. Success, or the failure's sentence.
Result<void> post_task_report(const api::ApiClient& client, std::string_view task_id, const model::Report& report,
                              std::stop_token stop = {});

// Clears the receipt, the report and the claim id once the service has
// confirmed the report of `task_id`.
void confirm_report_delivered(Shared& shared, const model::ConnectionIdentity& identity, std::string_view task_id);

// Ends the run's presence in the state, saves the report as the outbox (with
// the saved session of a completed task), sends it and confirms it. A report
// whose save fails is kept in memory and still sent.
void deliver_task_result(Shared& shared, const api::ApiClient& client, const model::ConnectionIdentity& identity,
                         std::string_view task_id, model::Report report,
                         std::optional<model::SavedAgentSession> session, std::stop_token stop = {});

}  // namespace tidewell::worker
