#pragma once
// Receiver views the page tests show, as the receiver writes them.

#include <string>

#include "model/receiver_view.h"
#include "updates/update_status.h"

namespace tidewell::testing::views {

inline model::AgentInfo agent(std::string kind, std::string status, std::string auth) {
  model::AgentInfo info;
  info.agent = std::move(kind);
  info.status = std::move(status);
  info.auth_status = std::move(auth);
  if (info.status == "detected" || info.status == "missing" || info.status == "error") {
    info.path = "/usr/local/bin/" + info.agent;
  }
  if (info.status == "detected") {
    info.version = info.agent + " 1.2.3";
    info.source = "PATH";
  }
  return info;
}

// A new receiver: nothing paired, paused, agents found.
inline model::ReceiverStateView fresh() {
  model::ReceiverStateView view;
  view.config.api_root = "https://tidewell.example";
  view.config.name = "Studio workstation";
  view.config.paused = true;
  view.agents = {agent("codex", "detected", "signed_in"), agent("claude", "not_installed", "unknown"),
                 agent("antigravity", "detected", "unknown")};
  view.connection = "Not paired";
  view.update = updates::initial_update_status();
  return view;
}

// A pairing code waiting for approval; the page's clock reads
// 2030-06-15T10:00:00Z.
inline model::ReceiverStateView pending_code(std::string expires_at = "2030-06-15T10:10:00Z") {
  auto view = fresh();
  view.pairing = model::PairingView{"K7QX-4M2P", std::move(expires_at), false};
  view.connection = "Waiting for approval in Tidewell";
  return view;
}

// Paired, receiving and ready.
inline model::ReceiverStateView paired_ready() {
  auto view = fresh();
  view.config.paused = false;
  view.config.workspaces = {{"w-1", "website", "/home/ana/code/website"}};
  view.pairing = model::PairingView{"K7QX-4M2P", "2031-01-01T00:00:00Z", true};
  view.has_credential = true;
  view.connection = "Ready to receive tasks";
  return view;
}

// A task of Claude Code waiting for the person's approval.
inline model::ReceiverStateView approval_waiting() {
  auto view = paired_ready();
  model::TaskView task;
  task.id = "task-42";
  task.title = "Fix the failing sign-up test";
  task.agent = "claude";
  task.workspace = "website";
  task.status = "needs_approval";
  task.output = "Reading tests/signup.test.ts\nRunning npm test\n";
  task.save_agent_history = true;
  task.auto_approve = false;
  task.approval = model::ApprovalRequest{"approval-7", "Run npm test", "npm test -- --runInBand"};
  view.active = task;
  view.connection = "Claude Code is waiting for approval";
  return view;
}

// An approval whose details and output run to 41 lines, more than their
// blocks show at once.
inline model::ReceiverStateView long_approval() {
  auto view = approval_waiting();
  std::string lines;
  for (int line = 1; line <= 41; ++line) lines += "--flag-" + std::to_string(line) + "\n";
  view.active->approval->details = lines;
  view.active->output = lines;
  return view;
}

}  // namespace tidewell::testing::views
