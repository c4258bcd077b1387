#pragma once
// The web service's side of a whole story with one receiver, on a
// TestService: the pairing it starts waits until the person approves its
// code (`approve_pairing`), tasks are offered to one claim each in the order given, every report and
// task check is logged by the service, and a task can be cancelled.
//
//   TestService service;
//   ServiceStory story(service);
//   ... the receiver starts pairing and shows ServiceStory::kCode ...
//   story.approve_pairing();  // the person entered the code on the web
//   story.offer(ServiceStory::task("t1", "codex", workspace_id, "Make the file."));
//   auto report = story.wait_for_final_report("t1");
//   story.cancel("t2");       // from now on the task's checks answer cancelRequested

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_service/test_service.h"

namespace tidewell::testing {

class ServiceStory {
 public:
  static constexpr const char* kPairingId = "0d6f4f7e-3f0a-4c8e-9a51-7b2c1e4d5f60";
  static constexpr const char* kCode = "7F3A9C21B4";
  static constexpr const char* kDeviceId = "device-7f3a9c";
  // The pairing's secret: 43 characters, as the service makes them; the
  // code: 10 hexadecimal digits.
  static constexpr const char* kPairingToken = "tw7Qm2Xk9PzR4vN8cJ6hL1sD5fG3bY0aEuWiOtKqZ8x";

  explicit ServiceStory(TestService& service);

  // From now on the pairing's polls answer that it is approved; until then
  // they answer that it is pending, however often the receiver asks.
  void approve_pairing();

  // A task as the service sends it in a claim's answer.
  static nlohmann::json task(const std::string& id, const std::string& agent, const std::string& workspace_id,
                             const std::string& prompt);
  // The next claim that finds no earlier offer gets `task`; later claims
  // get it no more.
  void offer(const nlohmann::json& task);
  // From now on every check of the task answers that it is cancelled.
  void cancel(const std::string& task_id);

  // The bodies of the task's reports, in the order they came.
  std::vector<nlohmann::json> reports(const std::string& task_id) const;
  // The reports that end the task (any status but "running" and "needs_approval").
  std::vector<nlohmann::json> final_reports(const std::string& task_id) const;
  // The first final report, once it came; nothing when `limit` passes first.
  std::optional<nlohmann::json> wait_for_final_report(const std::string& task_id,
                                                      std::chrono::milliseconds limit) const;
  // How many claims the service answered with the task.
  std::size_t times_claimed(const std::string& task_id) const;
  // How often the receiver checked on the task.
  std::size_t checks(const std::string& task_id) const;

 private:
  struct Claims;

  TestService& service_;
  std::shared_ptr<Claims> claims_;  // shared with the service's handlers
};

}  // namespace tidewell::testing
