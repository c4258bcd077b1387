// Benchmark: how long the real Codex application server takes to exit once
// its input closes after an answered turn (the completion wait allows 5 s).
// Not a test: run it by hand, `codex_exit_benchmark [rounds]`; it prints the
// shortest, median and longest time in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agents/agent_run.h"
#include "agents/codex_driver.h"
#include "agents/run_completion.h"
#include "agents/run_control.h"
#include "support/fake_model/fake_model.h"
#include "support/temp_folder/temp_folder.h"
#include "support/test_agents/test_agents.h"

using namespace tidewell;

int main(int argc, char** argv) {
  // Exits with 2 when Codex is unavailable, apart from 1 for a failed round.
  if (std::string reason = testing::codex_missing_reason(); !reason.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 2;
  }
  // Defaults to 10 rounds when no count is given.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  kit::SystemClock clock;
  agents::AgentTiming timing;
  // A 60 s limit keeps the wait from cutting the exit short, so each time is Codex's own exit
  // time.
  timing.exit_after_answer = std::chrono::seconds(60);
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    // Each round builds a fresh folder, fake model service and Codex home, and queues exactly one
    // reply, so every turn answers "Hello." once.
    testing::TempFolder folder;
    testing::FakeModelService model;
    testing::CodexHome home(folder.path(), model.base_url());
    model.queue("/v1/responses", testing::responses::message("Hello."));
    std::filesystem::create_directories(folder / "project");

    agents::AgentRunRequest request;
    request.executable = home.executable();
    request.workspace = folder / "project";
    request.prompt = "Say hello.";
    request.kind = model::AgentKind::codex;
    auto started = agents::spawn_agent(request);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
    agents::AgentRun run = std::move(started).value();
    auto [events_out, events] = kit::make_channel<agents::AgentEvent>(agents::kAgentEventCapacity);
    auto [answers, answers_in] = kit::make_channel<model::ApprovalAnswer>(agents::kApprovalAnswerCapacity);
    {
      agents::RunControl control(clock, timing, run);
      // A default-constructed stop_token can never be stopped, so neither call is cut short by a
      // stop.
      std::stop_token never;
      auto answer = agents::run_codex_app_server(request, run, events_out, answers_in, control, never);
      if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
      }
      // The clock is read only after the turn has answered, so each time covers await_agent_exit
      // alone.
      auto closed = clock.now();
      auto exited = agents::await_agent_exit(run, *answer, control, never);
      auto took = std::chrono::duration<double, std::milli>(clock.now() - closed).count();
      if (!exited) {
        std::fprintf(stderr, "%s\n", exited.error().c_str());
        return 1;
      }
      times.push_back(took);
    }
    agents::release_agent_run(run);
  }
  // The median is the element at size/2 after sorting. For 10 rounds that is index 5, the upper of
  // the two middle times.
  std::sort(times.begin(), times.end());
  std::printf("Codex exit after its input closed, %d rounds: min %.1f ms, median %.1f ms, max %.1f ms\n", rounds,
              times.front(), times[times.size() / 2], times.back());
  return 0;
}
