/*
 * Tests for agent discovery: parse_agent_version and parse_sign_in_status are driven by tables of
 * ProbeOutput values, and the AgentChecks fixture runs check_agent_timed and check_all_agents
 * against fake agents placed in a temporary folder. Requests point the npm prefix and home folder
 * into that folder, so the built-in search sees only files a test placed. answer() replaces the
 * search with a fixed candidate list. Each fixture has its own two-permit search semaphore, and
 * the timing tests shorten detection.limits to make the search, probe or whole-check limit fire.
 */
#include "discovery/agent_checks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "discovery/fake_agents.h"
#include "support/fake_agent/fake_agent_files.h"
#include "worker/agent_availability.h"

namespace tidewell::discovery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::AgentKind;
using testing::place_fake_agent;

// Builds a ProbeOutput in its field order of standard output, standard error and exit code, so a
// table row lists only what differs from a clean exit with empty standard error.
const ProbeOutput printed(std::string out, std::uint32_t code = 0, std::string err = "") {
  return {std::move(out), std::move(err), code};
}

// A version counts only with exit code 0 and only from standard output. It must have exactly three
// numeric parts, optionally followed by a pre-release or build suffix, and no trailing word. A
// leading "v" is taken for antigravity but not for codex. A byte that is not valid text is
// refused. The two long rows pin the length limit: "1.2.3-" plus 58 letters is 64 characters and
// passes, while one more letter, 65 characters, is refused.
TEST(ParseAgentVersion, ReadsEachAgentsForm) {
  struct Case {
    AgentKind kind;
    ProbeOutput output;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {AgentKind::codex, printed("codex-cli 0.46.0\n"), "0.46.0"},
      {AgentKind::claude, printed("2.0.14 (Claude Code)\n"), "2.0.14"},
      {AgentKind::antigravity, printed("agy v1.4.2"), "1.4.2"},
      {AgentKind::antigravity, printed(" 1.4.2\r\n"), "1.4.2"},
      {AgentKind::antigravity, printed("Antigravity CLI 1.4.2"), "1.4.2"},
      {AgentKind::codex, printed("codex-cli 0.46"), std::nullopt},
      {AgentKind::codex, printed("codex-cli 0.46.0.1"), std::nullopt},
      {AgentKind::claude, printed("1.2.3-rc.1+b7 (Claude Code)"), "1.2.3-rc.1+b7"},
      {AgentKind::codex, printed("codex-cli v0.46.0"), std::nullopt},
      {AgentKind::codex, printed("codex-cli 0.46.0", 1), std::nullopt},
      {AgentKind::codex, printed("", 0, "codex-cli 0.46.0"), std::nullopt},
      {AgentKind::codex, printed("codex-cli 0.46.0 beta"), std::nullopt},
      {AgentKind::claude, printed("\xff 2.0.14 (Claude Code)"), std::nullopt},
      {AgentKind::codex, printed("codex-cli 1.2.3-" + std::string(58, 'a')), "1.2.3-" + std::string(58, 'a')},
      {AgentKind::codex, printed("codex-cli 1.2.3-" + std::string(59, 'a')), std::nullopt},
  };
  // The streamed standard output names the failing row, since several rows share a kind and an
  // expected value.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_agent_version(c.kind, c.output), c.version) << c.output.standard_output;
  }
}

// Codex answers on standard error. "Not logged in" with exit 1 means sign-in is required, and a
// logged-in or API-key line with exit 0 means signed in. An extra warning line, an exit code that
// contradicts the text, or the text on standard output all give "unknown". Claude prints JSON on
// standard output, read the same strict way: a mismatched exit code, leading bytes before the
// object, two objects, or a string instead of a boolean give "unknown". Antigravity is always
// "unknown".
TEST(ParseSignInStatus, ReadsWhatTheRealProgramsAnswer) {
  struct Case {
    AgentKind kind;
    ProbeOutput output;
    std::string status;
  };
  // The signed-out and signed-in JSON bodies, shaped as the real program prints them with a
  // trailing newline.
  const std::string claude_out = "{\n  \"loggedIn\": false,\n  \"authMethod\": \"none\"\n}\n";
  const std::string claude_in = "{\n  \"loggedIn\": true,\n  \"authMethod\": \"api_key\"\n}\n";
  const std::vector<Case> cases = {
      {AgentKind::codex, printed("", 1, "Not logged in\n"), "sign_in_required"},
      {AgentKind::codex,
       printed("", 0, "API key configured - ***\nAuthentication is checked when you send a request.\n"),
       "signed_in"},
      {AgentKind::codex, printed("", 0, "Logged in using ChatGPT\n"), "signed_in"},
      {AgentKind::codex, printed("", 0, "Logged in using an API key - sk-proj-***\n"), "signed_in"},
      {AgentKind::codex,
       printed("", 1, "WARNING: proceeding, even though we could not create PATH aliases\nNot logged in\n"),
       "unknown"},
      {AgentKind::codex, printed("", 0, "Not logged in\n"), "unknown"},
      {AgentKind::codex, printed("Logged in using ChatGPT\n", 0, ""), "unknown"},
      {AgentKind::claude, printed(claude_out, 1), "sign_in_required"},
      {AgentKind::claude, printed(claude_in, 0), "signed_in"},
      {AgentKind::claude, printed(claude_in, 1), "unknown"},
      {AgentKind::claude, printed(claude_out, 0), "unknown"},
      {AgentKind::claude, printed("\xEF\xBB\xBF" + claude_in, 0), "unknown"},
      {AgentKind::claude, printed(claude_in + claude_in, 0), "unknown"},
      {AgentKind::claude, printed("{\"loggedIn\": \"true\"}", 0), "unknown"},
      {AgentKind::antigravity, printed("signed in", 0), "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sign_in_status(c.kind, c.output), c.status)
        << c.output.standard_output << c.output.standard_error;
  }
}

// A fake codex that, as the detection test expects, reports version 1.2.3 to the version probe and
// answers the sign-in probe on standard error with a logged-in line.
const std::string kVersionThenSignedIn =
    "if-arg --version\nsend codex-cli 1.2.3\nif-arg --version\nexit 0\nerr Logged in using ChatGPT\n";

// Fixture giving each test its own temporary folder and an AgentDetection whose search can be
// replaced per test.
class AgentChecks : public ::testing::Test {
 protected:
  // Absolute path, as text, of `relative` inside the temporary folder.
  std::string at(const std::string& relative) const { return (temp / relative).native(); }
  // Each fake goes in a folder of its own, because the fake agent reads the script beside it and
  // several fakes in one test need different scripts.
  std::string fake(const std::string& folder, const std::string& script) {
    return place_fake_agent(temp / folder / "codex", script);
  }
  // The npm prefix and home both lie inside the temporary folder, so a default search finds
  // nothing but the fakes a test placed. `selected` stays empty, which lets the search choose.
  AgentCheckRequest request(AgentKind kind = AgentKind::codex) const {
    AgentCheckRequest r;
    r.kind = kind;
    r.env.system_npm_prefix = at("usr-local");
    r.env.homes = {at("home")};
    return r;
  }
  // A search that answers these candidates, each its own canonical path.
  void answer(std::vector<std::string> paths) {
    // `paths` is captured by value because the search outlives this call. Each candidate's middle
    // field is "PATH", which the tests below expect back as the AgentInfo's installation source.
    detection.search = [paths](AgentCheckRequest) {
      Candidates found;
      for (const auto& path : paths) found.list.push_back({path, "PATH", path});
      return CandidateSearchResult(found);
    };
  }

  testing::TempFolder temp;
  // Slots of the test's own, so nothing is shared with another test.
  AgentDetection detection = [] {
    // Two permits, which the search-limit test relies on to see at most two searches running at
    // once.
    AgentDetection d;
    d.search_slots = std::make_shared<kit::Semaphore>(2);
    return d;
  }();
};

// The fake in .local/bin prints no version and is passed over. The npm-global one is reported with
// its version, its sign-in status and "user installation" as its source.
TEST_F(AgentChecks, TheFirstCandidateThatReportsItsVersionIsDetected) {
  place_fake_agent(temp / "home/.local/bin/codex", "send hello\n");
  place_fake_agent(temp / "home/.npm-global/bin/codex", kVersionThenSignedIn);
  model::AgentInfo info = check_agent_timed(request(), detection);
  EXPECT_EQ(info, (model::AgentInfo{"codex", "detected", at("home/.npm-global/bin/codex"), "1.2.3",
                                    "signed_in", std::nullopt, "user installation"}));
}

// Four candidates, each writing a record file when started and printing a two-part version, so
// none verifies. Only the first three are tried, and the error names the third, paths[2], as the
// last tried.
TEST_F(AgentChecks, FailingCandidatesGiveTheLastTriedAndNoMoreThanThreeAreTried) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    std::string folder = "c" + std::to_string(i);
    paths.push_back(fake(folder, "record " + at(folder + ".record") + "\nsend codex-cli 1.2\n"));
  }
  answer(paths);
  model::AgentInfo info = check_agent_timed(request(), detection);
  EXPECT_EQ(info, (model::AgentInfo{
                      "codex", "error", paths[2], std::nullopt, "unknown",
                      "The executable could not be verified as this agent's CLI. Check its installation, "
                      "then scan again.",
                      "PATH"}));
  // The third candidate ran.
  EXPECT_TRUE(fs::exists(at("c2.record")));
  // The fourth was never started.
  EXPECT_FALSE(fs::exists(at("c3.record")));

  // A chosen executable gets a single try.
  AgentCheckRequest chosen = request();
  // With an executable chosen, the search's other candidates are not consulted.
  chosen.selected = paths[0];
  // Removing the second candidate's record first means its absence afterwards proves it was not
  // run again.
  fs::remove(at("c1.record"));
  EXPECT_EQ(check_agent_timed(chosen, detection).path, paths[0]);
  EXPECT_FALSE(fs::exists(at("c1.record")));
}

// The version probe succeeds and the sign-in probe hangs until the probe limit ends it. The agent
// stays "detected", with an unknown status and a message telling the user to check sign-in
// themselves.
TEST_F(AgentChecks, AHangingSignInProbeLeavesTheAgentUsableWithItsMessage) {
  std::string path =
      fake("hangs", "if-arg --version\nsend codex-cli 1.2.3\nif-arg --version\nexit 0\nhang\n");
  answer({path});
  model::AgentInfo info = check_agent_timed(request(), detection);
  EXPECT_EQ(info, (model::AgentInfo{
                      "codex", "detected", path, "1.2.3", "unknown",
                      "Installed. Sign-in status could not be confirmed; check it in the agent's terminal.",
                      "PATH"}));
  // A receiver whose only known agent is this one; usable_agent_path still gives its path despite
  // the unknown sign-in status.
  worker::ReceiverState state;
  state.view.agents = {info};
  EXPECT_EQ(worker::usable_agent_path(state, "codex"), fs::path(path));
}

// The fake writes its record only on its "status" branch, so a missing record shows that no
// sign-in probe ran. The status is still "unknown", with the same message as a failed sign-in
// probe.
TEST_F(AgentChecks, AntigravityIsNeverAskedAboutItsSignIn) {
  std::string signed_in_record = at("sign-in.record");
  std::string path = place_fake_agent(temp / "home/.local/bin/agy",
                                      "if-arg status\nrecord " + signed_in_record + "\nsend agy v1.4.2\n");
  model::AgentInfo info = check_agent_timed(request(AgentKind::antigravity), detection);
  EXPECT_EQ(info, (model::AgentInfo{
                      "antigravity", "detected", path, "1.4.2", "unknown",
                      "Installed. Sign-in status could not be confirmed; check it in the agent's terminal.",
                      "native installation"}));
  EXPECT_FALSE(fs::exists(signed_in_record));
}

// No fakes are placed and the default search runs, so every kind is "not_installed" with no path
// or version. Results come back in request order.
TEST_F(AgentChecks, NothingInstalledAndAFinishedSearchAreShownAsTheyAre) {
  auto results = check_all_agents(
      {request(AgentKind::codex), request(AgentKind::claude), request(AgentKind::antigravity)}, detection);
  const std::string text = "No supported native CLI was found. Install the agent, then scan again.";
  EXPECT_EQ(results[0], (model::AgentInfo{"codex", "not_installed", std::nullopt, std::nullopt, "unknown",
                                          text, std::nullopt}));
  EXPECT_EQ(results[1].agent, "claude");
  EXPECT_EQ(results[2].agent, "antigravity");
  EXPECT_EQ(results[2].status, "not_installed");

  // A chosen path that does not exist is "missing", which differs from the "not_installed" a
  // search that finds nothing gives.
  AgentCheckRequest missing = request(AgentKind::claude);
  missing.selected = at("nowhere/claude");
  EXPECT_EQ(check_agent_timed(missing, detection).status, "missing");
}

// The same one candidate is answered for all three kinds.
TEST_F(AgentChecks, WithoutThreadsEachCheckRunsHereAndItsProbesFail) {
  answer({fake("c", kVersionThenSignedIn)});
  std::atomic<int> asked = 0;
  // Every thread start is refused by returning an empty optional.
  detection.start_thread = [&](std::function<void()>) {
    ++asked;
    return std::optional<std::jthread>();
  };
  auto results = check_all_agents(
      {request(AgentKind::codex), request(AgentKind::claude), request(AgentKind::antigravity)}, detection);
  const std::array<const char*, 3> agents = {"codex", "claude", "antigravity"};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].agent, agents[i]);
    EXPECT_EQ(results[i].status, "error") << agents[i];
    EXPECT_EQ(results[i].message,
              "The executable could not be verified as this agent's CLI. Check its installation, then scan again.")
        << agents[i];
  }
  // Three checks, and the first reader of each check's one probe.
  EXPECT_EQ(asked.load(), 6);
}

// Each search blocks until `release` is set, well past the 300 ms search limit. All three checks
// report an unfinished scan, yet the blocked searches keep their permits. A further check then
// finds no permit and fails at once with the same message. `most` shows that no more than the two
// permitted searches ever ran at once.
TEST_F(AgentChecks, SearchesPastTheirLimitKeepTheirPermitsAndNeverMoreThanTwoRun) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto running = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  detection.search = [released, running, most](AgentCheckRequest) {
    int now = ++*running;
    // Raises `most` to `now` unless another search already raised it higher; compare_exchange_weak
    // refreshes `seen` on failure, and the loop retries.
    for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
    }
    released.wait();
    --*running;
    return CandidateSearchResult(Candidates{});
  };
  detection.limits.search = 300ms;
  const std::string text = "The installation scan did not finish. Scan again or choose an executable.";

  auto results = check_all_agents(
      {request(AgentKind::codex), request(AgentKind::claude), request(AgentKind::antigravity)}, detection);
  for (const auto& info : results) {
    EXPECT_EQ(info.status, "error");
    EXPECT_EQ(info.message, text);
  }
  EXPECT_EQ(detection.search_slots->available(), 0u);
  EXPECT_EQ(check_agent_timed(request(), detection).message, text);
  EXPECT_TRUE(testing::eventually([&] { return running->load() == 2; }));
  EXPECT_EQ(most->load(), 2);

  // Once released, the blocked searches return their permits. With the future now ready, the same
  // search answers at once with no candidates, so a new check is "not_installed".
  release.set_value();
  EXPECT_TRUE(testing::eventually([&] { return detection.search_slots->available() == 2; }));
  EXPECT_EQ(check_agent_timed(request(), detection).status, "not_installed");
  EXPECT_TRUE(testing::eventually([&] { return running->load() == 0; }));
}

// The fake starts a grandchild that holds its streams and then hangs. With a one-hour probe limit,
// only the two-second check limit can end it. The result carries no path, and the grandchild must
// be gone afterwards.
TEST_F(AgentChecks, AChainOverTheCheckLimitTimesOutOnTimeAndLeavesNothing) {
  std::string pid_file = at("slow.pid");
  answer({fake("slow", "spawn-holding " + pid_file + "\nhang\n")});
  detection.limits.probe = std::chrono::hours(1);
  detection.limits.check = 2s;
  auto started = std::chrono::steady_clock::now();
  model::AgentInfo info = check_agent_timed(request(), detection);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_EQ(info, (model::AgentInfo{"codex", "error", std::nullopt, std::nullopt, "unknown",
                                    "The agent check timed out. Scan again or choose its executable.",
                                    std::nullopt}));
  int grandchild = testing::wait_for_pid_file(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(grandchild); }));
}

}  // namespace
}  // namespace tidewell::discovery
