/*
 * Runs one agent's check in three steps: a candidate search on a detached thread holding a search
 * permit, a "--version" probe of each verified candidate until one prints a valid version, and a
 * sign-in probe of that candidate. check_agent answers nothing once its stop token is requested.
 * check_agent_timed turns that empty answer into the timed-out error. check_all_agents runs the
 * three timed checks on threads of their own and joins them all before it returns the results. The
 * two parsers turn probe output into the version and sign-in strings stored in AgentInfo.
 */
#include "discovery/agent_checks.h"

#include <thread>

#include "discovery/agent_info.h"
#include "kit/deadline_stop.h"
#include "kit/detached_job.h"
#include "model/json.h"
#include "model/white_space.h"

namespace tidewell::discovery {
namespace {

using model::AgentKind;
using Clock = std::chrono::steady_clock;

// is_version rejects anything longer before it looks at the characters, so no version longer than
// this reaches an AgentInfo.
constexpr std::size_t kMaxVersionBytes = 64;
// The size of the process-wide semaphore made by agent_search_slots; with the default slots, a
// third concurrent check waits within its search limit for a permit.
constexpr std::size_t kSearchPermits = 2;

// Answered when check_agent returns nothing, which happens when the check limit passes or the
// caller asks to stop.
constexpr std::string_view kTimedOut = "The agent check timed out. Scan again or choose its executable.";
constexpr std::string_view kSearchUnfinished =
    "The installation scan did not finish. Scan again or choose an executable.";
constexpr std::string_view kNotVerified =
    "The executable could not be verified as this agent's CLI. Check its installation, then scan again.";
constexpr std::string_view kNotInstalled =
    "No supported native CLI was found. Install the agent, then scan again.";
constexpr std::string_view kSignInUnconfirmed =
    "Installed. Sign-in status could not be confirmed; check it in the agent's terminal.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts e.g. "1.2.3-beta+7": it starts with a digit, holds only letters, digits, "+", "-" and
// ".", and its core before the first "-" or "+" has exactly three all-digit parts. "1.2" has too
// few parts and "v1.2.3" starts with a letter, so both fail.
bool is_version(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionBytes || !is_digit(version.front())) return false;
  for (char c : version) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // With no suffix, find_first_of gives npos and substr keeps the whole string.
  std::string_view core = version.substr(0, version.find_first_of("-+"));
  int parts = 0;
  for (;;) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    // Catches a leading, doubled or trailing dot; for "1.2." the part after the last dot is empty.
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parts == 3;
}

// Runs the search on a thread of its own that owns a search permit until
// the search returns. Nothing when no permit came or the search did not
// answer before `deadline` (it then runs on unseen) or `stop`.
std::optional<CandidateSearchResult> run_search(const AgentCheckRequest& request,
                                                const AgentDetection& detection, Clock::time_point deadline,
                                                std::stop_token stop) {
  // Waiting for a permit uses up the same deadline as the search, so a busy semaphore can leave
  // the search no time at all.
  auto permit = detection.search_slots->acquire_until(deadline, stop);
  if (!permit) return std::nullopt;
  // The job owns the permit and copies of the search and the request, so a search that outlives
  // the deadline still returns its permit without touching this frame.
  auto job = kit::DetachedJob<CandidateSearchResult>::start(
      std::move(*permit),  // `slots` keeps the semaphore alive until the permit is back.
      [search = detection.search, request, slots = detection.search_slots] { return search(request); });
  return job.wait_until(deadline, stop).value;
}

}  // namespace

std::shared_ptr<kit::Semaphore> agent_search_slots() {
  // A function-local static is made once, on first call; every default AgentDetection shares it.
  static const auto slots = std::make_shared<kit::Semaphore>(kSearchPermits);
  return slots;
}

// A non-zero exit or empty trimmed output gives nothing. The kind decides how the version is cut
// from the text, and is_version then judges what is left: "codex-cli 0.46.0" gives "0.46.0", and
// "1.0.3 (Claude Code)" gives "1.0.3".
std::optional<std::string> parse_agent_version(AgentKind kind, const ProbeOutput& output) {
  if (output.exit_code != 0) return std::nullopt;
  auto trimmed = model::trim_white_space(output.standard_output);
  if (!trimmed) return std::nullopt;
  std::string_view text = *trimmed;
  std::string_view version;
  switch (kind) {
    case AgentKind::codex: {
      constexpr std::string_view kPrefix = "codex-cli ";
      if (!text.starts_with(kPrefix)) return std::nullopt;
      version = text.substr(kPrefix.size());
      break;
    }
    case AgentKind::claude: {
      constexpr std::string_view kSuffix = " (Claude Code)";
      if (!text.ends_with(kSuffix)) return std::nullopt;
      version = text.substr(0, text.size() - kSuffix.size());
      break;
    }
    // Only the first matching prefix is removed, then one "v"; "agy v1.2.3" gives "1.2.3", and a
    // bare "1.2.3" passes unchanged.
    default: {
      version = text;
      for (std::string_view prefix : {"agy ", "Antigravity CLI "}) {
        if (text.starts_with(prefix)) {
          version = text.substr(prefix.size());
          break;
        }
      }
      if (version.starts_with('v')) version.remove_prefix(1);
      break;
    }
  }
  if (!is_version(version)) return std::nullopt;
  return std::string(version);
}

// The claude kind needs a JSON object whose boolean "loggedIn" agrees with the exit code (0 with
// true, 1 with false). The codex kind is judged by its trimmed standard error alone. Any other
// case is "unknown".
std::string parse_sign_in_status(AgentKind kind, const ProbeOutput& output) {
  if (kind == AgentKind::claude) {
    // With keep_last, a repeated "loggedIn" counts by its last value.
    auto value = model::parse_json(output.standard_output, {.duplicates = model::DuplicateNames::keep_last});
    if (!value || !value->is_object()) return "unknown";
    auto logged_in = value->find("loggedIn");
    if (logged_in == value->end() || !logged_in->is_boolean()) return "unknown";
    if (output.exit_code == 0 && logged_in->get<bool>()) return "signed_in";
    if (output.exit_code == 1 && !logged_in->get<bool>()) return "sign_in_required";
    return "unknown";
  }
  if (kind == AgentKind::codex) {
    // When trimming gives nothing, the text is empty and matches no status line.
    std::string_view text = model::trim_white_space(output.standard_error).value_or("");
    if (output.exit_code == 1 && text == "Not logged in") return "sign_in_required";
    if (output.exit_code == 0) {
      for (std::string_view signed_in :
           {"Logged in using ChatGPT", "Logged in using API key", "Logged in using access token",
            "Logged in using workload identity", "Logged in using personal access token",
            "Logged in using Amazon Bedrock API key", "Logged in using Amazon Bedrock AWS access keys"}) {
        if (text == signed_in) return "signed_in";
      }
      if (text.starts_with("Logged in using an API key - ") || text.starts_with("API key configured - ")) {
        return "signed_in";
      }
    }
  }
  return "unknown";
}

std::optional<model::AgentInfo> check_agent(AgentCheckRequest request, const AgentDetection& detection,
                                            std::stop_token stop) {
  const auto kind = request.kind;
  const bool selected = request.selected.has_value();
  auto found = run_search(request, detection, Clock::now() + detection.limits.search, stop);
  // Checked before `found`, so a stop during the search gives nothing rather than the
  // search-unfinished error.
  if (stop.stop_requested()) return std::nullopt;
  if (!found) return agent_info(kind, "error", std::string(kSearchUnfinished));
  if (auto* finished = std::get_if<Finished>(&*found)) return std::move(finished->info);

  // Holds only the latest failing candidate's path and label. It is returned when the list ends
  // with no verified candidate.
  std::optional<model::AgentInfo> failure;
  std::size_t tried = 0;
  for (const auto& candidate : std::get<Candidates>(*found).list) {
    ++tried;
    auto probe = probe_agent_cli(detection.limits.probe, candidate.canonical_path, {"--version"}, stop,
                                 detection.limits.probe_output, detection.start_thread);
    if (stop.stop_requested()) return std::nullopt;
    std::optional<std::string> version = probe ? parse_agent_version(kind, *probe) : std::nullopt;
    if (!version) {
      failure = agent_info(kind, "error", std::string(kNotVerified));
      failure->path = candidate.path;
      failure->source = candidate.label;
      // With candidates_tried set to 1, for example, the first failure is answered at once.
      if (selected || tried >= detection.limits.candidates_tried) return failure;
      continue;
    }

    std::string auth_status = "unknown";
    if (kind != AgentKind::antigravity) {
      std::vector<std::string> arguments = kind == AgentKind::codex
                                               ? std::vector<std::string>{"login", "status"}
                                               : std::vector<std::string>{"auth", "status"};
      auto sign_in = probe_agent_cli(detection.limits.probe, candidate.canonical_path, arguments, stop,
                                     detection.limits.probe_output, detection.start_thread);
      if (stop.stop_requested()) return std::nullopt;
      // A sign-in probe that fails leaves "unknown"; the agent is still detected, with
      // kSignInUnconfirmed as its message.
      if (sign_in) auth_status = parse_sign_in_status(kind, *sign_in);
    }
    model::AgentInfo info;
    info.agent = std::string(model::agent_kind_name(kind));
    info.status = "detected";
    // A detected agent shows the canonical path, while a failure shows the path as it was listed.
    info.path = candidate.canonical_path;
    info.version = std::move(version);
    if (auth_status == "unknown") info.message = std::string(kSignInUnconfirmed);
    info.auth_status = std::move(auth_status);
    info.source = candidate.label;
    return info;
  }
  if (failure) return failure;
  // Reached only with an empty list, since every candidate tried either returns or sets failure.
  return agent_info(kind, "not_installed", std::string(kNotInstalled));
}

model::AgentInfo check_agent_timed(AgentCheckRequest request, const AgentDetection& detection,
                                   std::stop_token stop) {
  const auto kind = request.kind;
  // One clock serves every call.
  static kit::SystemClock system_clock;
  kit::DeadlineStop limit(system_clock, system_clock.now() + detection.limits.check, std::move(stop));
  auto info = check_agent(std::move(request), detection, limit.token());
  // An empty answer means the token from `limit` was stopped, either by the check limit or by the
  // caller.
  if (!info) return agent_info(kind, "error", std::string(kTimedOut));
  return std::move(*info);
}

std::array<model::AgentInfo, 3> check_all_agents(std::array<AgentCheckRequest, 3> requests,
                                                 const AgentDetection& detection, std::stop_token stop) {
  // The check threads write into this array through the by-reference capture, so it must outlive
  // them.
  std::array<model::AgentInfo, 3> results;
  {
    // Leaving this block destroys the jthreads, which joins them, so all three results are written
    // before they are returned.
    std::array<std::optional<std::jthread>, 3> checks;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // Each check moves its own request out; requests, results and detection all outlive the
      // threads.
      auto check = [&, i] { results[i] = check_agent_timed(std::move(requests[i]), detection, stop); };
      checks[i] = detection.start_thread(check);
      // Without a thread of its own the check runs here, under its own limit.
      if (!checks[i]) check();
    }
  }
  return results;
}

}  // namespace tidewell::discovery
