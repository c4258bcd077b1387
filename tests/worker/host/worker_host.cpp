// A receiver worker in a process of its own, for tests that kill the process
// in the middle of a task. Its agent runner writes the marker file when a run
// starts and then waits for a stop that never comes.
//
//   worker_host STATE_FILE CA_PEM_FILE AGENT_PATH MARKER_FILE

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kit/clock.h"
#include "storage/state_file.h"
#include "worker/shared.h"
#include "worker/worker_loop.h"

namespace {

using namespace tidewell;

class HangingRunner : public agents::AgentRunner {
 public:
  explicit HangingRunner(std::string marker) : marker_(std::move(marker)) {}
  agents::AgentOutcome run(agents::AgentRunRequest, kit::Sender<agents::AgentEvent>,
                           kit::Receiver<model::ApprovalAnswer>, kit::StopReceiver stop) override {
    std::ofstream(marker_) << "started";
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, stop.token(), [] { return false; });
    return agents::AgentOutcome::failure("Cancelled");
  }

 private:
  std::string marker_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: worker_host STATE_FILE CA_PEM_FILE AGENT_PATH MARKER_FILE\n";
    return 2;
  }
  auto loaded = storage::load_persisted(argv[1]);
  if (!loaded) return 3;
  std::stringstream ca;
  ca << std::ifstream(argv[2]).rdbuf();

  worker::ReceiverState state = worker::make_receiver_state(*loaded);
  state.credential_token = "token-1";
  state.view.loading_connection = false;
  state.view.scanning_agents = false;
  state.view.agents = {{"codex", "detected", argv[3], "1.0", "signed_in", std::nullopt, "path"}};
  worker::Shared shared(argv[1], std::move(state),
                        [](const auto& path, const auto& persisted) { return storage::save_persisted(path, persisted); });
  kit::SystemClock clock;
  HangingRunner runner(argv[4]);
  worker::WorkerContext context{clock, runner, worker::Timing{.pass_pause = std::chrono::seconds(0)},
                                api::HttpSettings{std::chrono::seconds(20), ca.str()}};
  worker::run_worker(shared, context, {});
}
