// The receiver left alone, its window shown and started with --background
// and never opened, beside two baselines: a minimal GTK program showing an
// empty window, and a minimal GTK and WebKit program showing a static copy
// of the receiver's page (WebKit's own floor). CPU time, wake-ups
// (voluntary and involuntary context switches), threads, processes and
// memory, over 60 s of real time (or the seconds given as the first
// argument), after a settling time.
//
// All run on one private desktop this program starts (Xvfb, a session bus
// with gnome-keyring and a tray host stand-in), each with its own HOME and
// XDG folders. The receiver is the real program of this build tree, stored
// as paired with the loopback test service (its token in the keyring) and
// receiving; the service offers no task, and the run says how many requests
// it saw. Each figure counts the program and every process it started (for
// the receiver, the page's web processes). The threads are looked at every
// 100 ms through the minute, so the wake-ups of a thread that ended in it
// count up to its last look; a thread that lived less than that between two
// looks is missed. Resident memory adds up each process's resident set; the
// proportional set size shares each shared page out between the processes
// that map it; private memory is the anonymous memory (heaps, stacks), which
// no other program shares.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret_credential_store.h"
#include "storage/pairing_credential.h"
#include "storage/state_file.h"
#include "support/desktop/private_display.h"
#include "support/desktop/tray_host.h"
#include "support/desktop/x_windows.h"
#include "support/figures.h"
#include "support/keyring/private_keyring.h"
#include "support/process/child_process.h"
#include "support/test_service/test_service.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tidewell;
using namespace std::chrono_literals;

constexpr auto kSettle = 15s;  // after the window shows: the page loads, agents are looked for
constexpr auto kLook = 100ms;  // between two looks at the threads

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/PID/stat after the command's closing parenthesis:
// [0] is the state, [1] the parent, [11] and [12] user and system time.
std::vector<std::string> stat_fields(const fs::path& process) {
  std::vector<std::string> fields;
  auto text = read_text(process / "stat");
  if (!text) return fields;
  std::istringstream rest(text->substr(text->rfind(')') + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

long status_value(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + key.size() + 2);
}

// `root` and all its descendants now.
std::set<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(entry.path());
    if (fields.size() > 1) children[std::stoi(fields[1])].push_back(std::stoi(name));
  }
  std::set<int> tree;
  std::vector<int> next = {root};
  while (!next.empty()) {
    int pid = next.back();
    next.pop_back();
    if (!tree.insert(pid).second) continue;
    for (int child : children[pid]) next.push_back(child);
  }
  return tree;
}

struct Sample {
  std::map<int, double> cpu_seconds;    // by process
  std::map<int, long> context_switches; // by thread
  long threads = 0;
  long processes = 0;
  double resident_mib = 0;
  double proportional_mib = 0;  // shared pages split between their users
  double private_mib = 0;       // anonymous memory
};

Sample sample(int root) {
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  Sample s;
  for (int pid : process_tree(root)) {
    const fs::path process = "/proc/" + std::to_string(pid);
    auto fields = stat_fields(process);
    auto status = read_text(process / "status");
    if (fields.size() < 18 || !status) continue;
    ++s.processes;
    s.cpu_seconds[pid] = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    s.threads += status_value(*status, "Threads");
    s.resident_mib += static_cast<double>(status_value(*status, "VmRSS")) / 1024.0;
    if (auto rollup = read_text(process / "smaps_rollup")) {
      s.proportional_mib += static_cast<double>(status_value("\n" + *rollup, "Pss")) / 1024.0;
      s.private_mib += static_cast<double>(status_value("\n" + *rollup, "Anonymous")) / 1024.0;
    }
    std::error_code absent;
    for (const auto& task : fs::directory_iterator(process / "task", absent)) {
      auto thread = read_text(task.path() / "status");
      if (!thread) continue;
      s.context_switches[std::stoi(task.path().filename())] =
          status_value(*thread, "voluntary_ctxt_switches") + status_value(*thread, "nonvoluntary_ctxt_switches");
    }
  }
  return s;
}

struct Idle {
  double cpu_seconds = 0;
  double wakeups_per_second = 0;
  long threads = 0;
  long processes = 0;
  double resident_mib = 0;
  double proportional_mib = 0;
  double private_mib = 0;
};

template <class Value>
Value growth(const std::map<int, Value>& before, const std::map<int, Value>& after) {
  Value sum = 0;
  for (const auto& [id, value] : after) {
    auto earlier = before.find(id);
    sum += value - (earlier == before.end() ? 0 : earlier->second);
  }
  return sum;
}

// Each program runs with a home of its own and the desktop's display and bus.
class Home {
 public:
  Home() {
    fs::create_directories(temp / "home/.config");
    fs::create_directories(temp / "run");
    ::chmod((temp / "run").c_str(), 0700);
  }

  std::vector<std::string> environment() const {
    return testing::own_home_environment(temp / "home", temp / "run");
  }

  testing::TempFolder temp;
};

// Starts `argv`, waits until `ready` (its window shows, or its tray item
// registers), lets it settle and measures it.
std::optional<Idle> measure(const std::string& label, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::function<bool()>& ready,
                            std::chrono::seconds period) {
  auto child = testing::ChildProcess::start(argv, env, {});
  if (!child) {
    std::cerr << label << ": " << child.error() << "\n";
    return std::nullopt;
  }
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > limit || !child->running()) {
      std::cerr << label << ": it never became ready\n";
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::cout << label << ": ready; settling " << kSettle.count() << " s, then measuring " << period.count()
            << " s" << std::endl;
  std::this_thread::sleep_for(kSettle);
  Sample before = sample(child->pid());
  // Each thread's count as last seen, kept after the thread ends.
  std::map<int, long> last_seen = before.context_switches;
  Sample after = before;
  for (auto end = std::chrono::steady_clock::now() + period; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(kLook);
    after = sample(child->pid());
    for (const auto& [thread, count] : after.context_switches) last_seen[thread] = count;
  }
  if (!child->running()) {
    std::cerr << label << ": the program ended while measured\n";
    return std::nullopt;
  }
  child->stop();
  Idle idle;
  idle.cpu_seconds = growth(before.cpu_seconds, after.cpu_seconds);
  idle.wakeups_per_second =
      static_cast<double>(growth(before.context_switches, last_seen)) / static_cast<double>(period.count());
  idle.threads = after.threads;
  idle.processes = after.processes;
  idle.resident_mib = after.resident_mib;
  idle.proportional_mib = after.proportional_mib;
  idle.private_mib = after.private_mib;
  std::cout << label << ": " << idle.cpu_seconds << " CPU s, " << idle.wakeups_per_second << " wake-ups/s, "
            << idle.threads << " threads in " << idle.processes << " processes, " << idle.resident_mib
            << " MiB resident (" << idle.proportional_mib << " MiB proportional, " << idle.private_mib
            << " MiB private)" << std::endl;
  return idle;
}

// A receiver that was paired with `service` and receiving when it last
// stopped: its state file, and the pairing token in the keyring.
bool store_paired_receiver(const Home& home, const testing::TestService& service) {
  const fs::path workspace = home.temp / "home/shop";
  fs::create_directories(workspace);
  const fs::path settings = home.temp / "home/.config/com.tidewell.receiver";
  fs::create_directories(settings);
  model::Persisted state = model::default_persisted();
  state.config.api_root = service.root();
  state.config.name = "Desk";
  state.config.paused = false;
  state.config.workspaces = {{"shop", "Shop", workspace}};
  state.pairing = model::Pairing{"7f9c2ba4-e88f-4c1a-9d3b-1e2f3a4b5c6d", "A1B2C3D4E5", "2030-01-02T00:00:00Z",
                                 "idle-bench-credential", std::string("dev-1")};
  platform::SecretCredentialStore keyring;
  return storage::save_persisted(settings / "receiver.json", state).ok() &&
         storage::save_pairing_credential(keyring, "idle-bench-credential", "token-1").ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds period(argc > 1 ? std::atoi(argv[1]) : 60);
  if (auto desktop = testing::use_private_desktop(); !desktop) {
    std::cerr << "No private desktop: " << desktop.error() << "\n";
    return 1;
  }
  auto keyring = testing::PrivateKeyring::start();
  if (!keyring) {
    std::cerr << "No keyring: " << keyring.error() << "\n";
    return 1;
  }
  auto tray = testing::TrayHost::start(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  if (!tray) {
    std::cerr << "No tray host: " << tray.error() << "\n";
    return 1;
  }

  auto shown = [](const std::string& window_class) {
    return [window_class] {
      for (const auto& window : testing::x_windows_of(window_class)) {
        if (window.mapped) return true;
      }
      return false;
    };
  };

  // Each receiver has a home, a service and a tray item of its own.
  std::size_t tray_items = 0;
  auto receiver_run = [&](const std::string& label, std::vector<std::string> argv,
                          const std::function<bool()>& ready) -> std::optional<Idle> {
    testing::TestService service;
    Home home;
    if (!store_paired_receiver(home, service)) {
      std::cerr << "Could not store the paired receiver\n";
      return std::nullopt;
    }
    const fs::path ca = home.temp / "service-ca.pem";
    testing::write_whole_file(ca, service.ca_pem());
    std::vector<std::string> env = home.environment();
    env.push_back("SSL_CERT_FILE=" + ca.string());
    ++tray_items;
    auto idle = measure(label, argv, env, ready, period);
    std::cout << label << ": the loopback service saw " << service.requests().size() << " requests" << std::endl;
    return idle;
  };
  auto receiver = receiver_run("tidewell-receiver", {TIDEWELL_RECEIVER}, shown("tidewell-receiver"));
  auto background = receiver_run("tidewell-receiver --background", {TIDEWELL_RECEIVER, "--background"},
                                 [&] { return (*tray)->wait_for_item(0ms, tray_items).has_value(); });

  Home window_home;
  auto window = measure("empty GTK window", {TIDEWELL_EMPTY_WINDOW}, window_home.environment(),
                        shown("empty_gtk_window"), period);
  Home page_home;
  auto page = measure("static page in WebKit", {TIDEWELL_STATIC_PAGE_WINDOW, TIDEWELL_WEB_DIR},
                      page_home.environment(), shown("static_page_window"), period);
  if (!receiver || !background || !window || !page) return 1;

  using bench::Unit;
  const std::string over = " over " + std::to_string(period.count()) + " s";
  auto rows = [&](const std::string& name, const Idle& measured, const Idle& base, const std::string& baseline) {
    return std::vector<bench::Figure>{
        {name + ": CPU time" + over, Unit::seconds, measured.cpu_seconds, base.cpu_seconds, baseline},
        {name + ": wake-ups", Unit::per_second, measured.wakeups_per_second, base.wakeups_per_second, baseline},
        {name + ": threads", Unit::count, static_cast<double>(measured.threads), static_cast<double>(base.threads),
         baseline},
        {name + ": processes", Unit::count, static_cast<double>(measured.processes),
         static_cast<double>(base.processes), baseline},
        {name + ": resident memory", Unit::mebibytes, measured.resident_mib, base.resident_mib, baseline},
        {name + ": proportional set size", Unit::mebibytes, measured.proportional_mib, base.proportional_mib,
         baseline},
        {name + ": private memory", Unit::mebibytes, measured.private_mib, base.private_mib, baseline}};
  };
  auto figures = rows("idle receiver, shown", *receiver, *page, "static page in WebKit, same desktop");
  for (auto& row : rows("idle receiver, shown", *receiver, *window, "empty GTK window, same desktop")) {
    figures.push_back(std::move(row));
  }
  for (auto& row : rows("idle receiver, --background", *background, *window, "empty GTK window, same desktop")) {
    figures.push_back(std::move(row));
  }
  bench::print_figures("Idle receiver" + over, figures);
  return 0;
}
