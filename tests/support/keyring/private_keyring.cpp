/*
 * Starts a private dbus-daemon session bus, and a gnome-keyring-daemon on it, each with HOME and
 * the XDG folders inside a fresh temporary folder. The bus is process-wide:
 * use_private_session_bus starts it once, points DBUS_SESSION_BUS_ADDRESS at it and registers
 * stop_session_bus to run at exit, with bus_mutex guarding the global pointer.
 * PrivateKeyring::start needs that bus. It hands the keyring daemon a password on standard input,
 * then polls the Secret Service until a default collection exists. libsecret's cached service is
 * dropped around each switch, because its session belongs to one daemon.
 */
#include "support/keyring/private_keyring.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

namespace tidewell::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the daemons start in well under a second on any machine.
constexpr auto kStartLimit = std::chrono::seconds(30);
// How long a started daemon is given to stop, passed to ChildProcess::stop.
constexpr auto kStopLimit = std::chrono::seconds(30);
// Pause between Secret Service probes while the keyring daemon starts.
constexpr auto kPollStep = std::chrono::milliseconds(10);
// The password fed to --unlock, which makes and unlocks the login keyring inside the private
// folder.
constexpr std::string_view kPassword = "private-keyring-test-password";

// Returns empty text when the file cannot be opened. Used to add a daemon's error output to
// failure messages.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns one descriptor and closes it on reset or destruction, so every early return below closes
// the pipe and socket ends.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// mkdtemp replaces the trailing XXXXXX with a unique suffix and creates the folder. An empty
// string means it failed.
std::string make_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// HOME and the XDG folders inside `folder`, so a daemon touches nothing of the
// user's.
Result<std::vector<std::string>> private_environment(const std::string& folder,
                                                     const std::string& bus_address) {
  std::error_code error;
  fs::create_directories(folder + "/home", error);
  fs::create_directories(folder + "/run", error);
  // The runtime folder gets mode 0700, since XDG_RUNTIME_DIR must belong to its owner alone.
  if (error || chmod((folder + "/run").c_str(), 0700) != 0) {
    return fail("cannot make the folders of " + folder);
  }
  // PATH is the only variable taken from this process; when it is unset the list falls back to
  // /usr/bin:/bin.
  const char* path = std::getenv("PATH");
  return std::vector<std::string>{
      std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
      "HOME=" + folder + "/home",
      "XDG_CONFIG_HOME=" + folder + "/home/.config",
      "XDG_DATA_HOME=" + folder + "/home/.local/share",
      "XDG_CACHE_HOME=" + folder + "/home/.cache",
      "XDG_RUNTIME_DIR=" + folder + "/run",
      "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
  };
}

// Lets go of libsecret's cached Secret Service (its session belongs to one
// daemon) and runs the clean-ups GLib queued on the default context.
void drop_secret_service() {
  // Runs the default context's ready sources without blocking, until none is left.
  secret_service_disconnect();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct SessionBus {
  std::string folder;
  std::string address;
  ChildProcess process;
};

// The one process-wide bus, null until use_private_session_bus succeeds. bus_mutex guards both the
// pointer and the start-up.
std::mutex bus_mutex;
SessionBus* bus = nullptr;

// Registered with atexit. Because it resets `bus` to null, a second call does nothing.
void stop_session_bus() {
  std::lock_guard lock(bus_mutex);
  if (bus == nullptr) return;
  // GLib ends the process when the shared session connection closes under
  // it, unless told otherwise.
  drop_secret_service();
  // Fetches the shared session connection so that exit-on-close can be turned off and the
  // connection closed before the daemon goes away.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_dbus_connection_close_sync(shared, nullptr, nullptr);
    g_object_unref(shared);
  }
  // The daemon is stopped only after this process has closed its connections to it.
  bus->process.stop(kStopLimit);
  std::error_code ignored;
  fs::remove_all(bus->folder, ignored);
  delete bus;
  bus = nullptr;
}

// Fails with a message when dbus-daemon is missing, a folder or pipe cannot be made, or the daemon
// exits or stays silent past kStartLimit. Every failure after the folder exists runs cleanup,
// which stops any started process and removes the folder.
Result<SessionBus> start_session_bus() {
  std::string program = find_program("dbus-daemon");
  if (program.empty()) return fail("dbus-daemon is not installed (run scripts/install-deps.sh)");
  SessionBus started;
  started.folder = make_folder("tidewell-bus");
  if (started.folder.empty()) return fail("cannot make a temporary folder");
  auto cleanup = [&] {
    started.process.stop(kStopLimit);
    std::error_code ignored;
    fs::remove_all(started.folder, ignored);
  };
  // The bus is given an empty DBUS_SESSION_BUS_ADDRESS, since it is the bus itself.
  auto env = private_environment(started.folder, "");
  if (!env.ok()) {
    cleanup();
    return env.failure();
  }

  // A session bus that starts no services of its own: only what the tests
  // start runs on it.
  std::string config = started.folder + "/bus.conf";
  {
    std::ofstream out(config);
    // Listens on a socket inside the private folder, authenticates with EXTERNAL and allows any
    // sending, eavesdropping and name owning, so the test daemons can take any name.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
        << started.folder
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
           "</busconfig>\n";
    if (!out) {
      cleanup();
      return fail("cannot write the bus configuration");
    }
  }

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    cleanup();
    return fail("cannot make a pipe");
  }
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};
  std::string errors = started.folder + "/bus.err";
  // The write end goes to the daemon, which prints its address on descriptor 1
  // (--print-address=1).
  auto pid = ChildProcess::start({program, "--config-file=" + config, "--nofork", "--print-address=1"}, *env,
                                 {-1, write_end.fd, errors});
  // Closing this process's copy of the write end means read returns 0 once the daemon exits,
  // instead of blocking on a descriptor still held open here.
  write_end.reset();
  if (!pid.ok()) {
    cleanup();
    return pid.failure();
  }
  started.process = std::move(*pid);

  // The first line it prints is the bus address, once it listens.
  std::string line;
  auto deadline = Clock::now() + kStartLimit;
  // Reads until a newline arrives or the deadline passes; with 30 s allowed and 12 s gone, poll
  // waits at most 18000 ms. A poll that times out or is interrupted loops back to the deadline
  // check.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      cleanup();
      return fail("dbus-daemon printed no address in time");
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char buffer[256];
    ssize_t n = read(read_end.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input before a newline means the daemon exited; its error file says why.
    if (n <= 0) {
      std::string why = "dbus-daemon ended: " + read_text(errors);
      cleanup();
      return fail(why);
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Only the first line is the address; anything after the newline is dropped.
  started.address = line.substr(0, line.find('\n'));
  return started;
}

}  // namespace

// A second call finds `bus` set and returns at once. Holding bus_mutex across the start keeps two
// threads from starting two buses.
Result<void> use_private_session_bus() {
  std::lock_guard lock(bus_mutex);
  if (bus != nullptr) return {};
  auto started = start_session_bus();
  if (!started.ok()) return started.failure();
  // Whatever libsecret cached belongs to the bus this process used before.
  drop_secret_service();
  // Set after the cache is dropped, so later session-bus lookups in this process find the private
  // bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", started->address.c_str(), 1);
  bus = new SessionBus(std::move(*started));
  // Registered only on the call that actually starts the bus, so stop_session_bus runs once at
  // exit.
  std::atexit(stop_session_bus);
  return {};
}

// Each keyring gets its own folder and daemon but shares the process bus, whose address is copied
// under the lock.
Result<std::unique_ptr<PrivateKeyring>> PrivateKeyring::start() {
  auto on_bus = use_private_session_bus();
  if (!on_bus.ok()) return on_bus.failure();
  std::string address;
  {
    std::lock_guard lock(bus_mutex);
    address = bus->address;
  }
  std::string program = find_program("gnome-keyring-daemon");
  if (program.empty()) {
    return fail("gnome-keyring-daemon is not installed (run scripts/install-deps.sh)");
  }
  // On any failed return below, destroying `keyring` runs ~PrivateKeyring, which stops a started
  // daemon and removes the folder.
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring);
  keyring->folder_ = make_folder("tidewell-keyring");
  if (keyring->folder_.empty()) return fail("cannot make a temporary folder");
  auto env = private_environment(keyring->folder_, address);
  if (!env.ok()) return env.failure();

  // A socket rather than a pipe for its standard input: should the daemon
  // end before reading, sending fails instead of raising SIGPIPE here.
  int socket_fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_fds) != 0) {
    return fail("cannot make a socket pair");
  }
  Fd daemon_end{socket_fds[0]};
  Fd our_end{socket_fds[1]};
  // --unlock reads the login keyring's password from standard input and
  // makes that keyring, unlocked, when there is none yet.
  std::string errors = keyring->folder_ + "/keyring.err";
  // --foreground keeps the daemon from detaching, and --components=secrets starts only its Secret
  // Service part.
  auto pid = ChildProcess::start({program, "--foreground", "--components=secrets", "--unlock"}, *env,
                                 {daemon_end.fd, -1, errors});
  // This process's copy of the daemon's end is closed once it has been handed over.
  daemon_end.reset();
  if (!pid.ok()) return pid.failure();
  keyring->process_ = std::move(*pid);
  // The password is sent without a newline, and our end is closed right after, so the daemon then
  // reaches end of input.
  if (send(our_end.fd, kPassword.data(), kPassword.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kPassword.size())) {
    return fail("cannot hand gnome-keyring-daemon its password: " + read_text(errors));
  }
  our_end.reset();

  // Ready once the Secret Service answers with a default collection.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // A connection of its own rather than the shared one, so polling leaves no state in the
  // process-wide connection. It is closed below whatever the outcome.
  if (connection == nullptr) return fail("cannot connect to the private session bus");
  bool ready = false;
  bool ended = false;
  auto deadline = Clock::now() + kStartLimit;
  // Probes until the default alias resolves, the daemon exits or kStartLimit passes; each call may
  // itself block for up to 5 s.
  while (!ready && !ended && Clock::now() < deadline) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      const gchar* path = nullptr;
      g_variant_get(reply, "(&o)", &path);
      // ReadAlias answers "/" while no default collection exists; any other object path means the
      // keyring has been made.
      ready = std::string_view(path) != "/";
      g_variant_unref(reply);
    }
    if (!ready) {
      // A probe that fails is repeated only while the daemon still runs; once it has exited there
      // is nothing left to wait for.
      if (!keyring->process_.running()) {
        ended = true;
      } else {
        std::this_thread::sleep_for(kPollStep);
      }
    }
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!ready) {
    return fail("gnome-keyring-daemon did not serve an unlocked keyring: " + read_text(errors));
  }
  // Drops any service libsecret cached during start-up, so the next use opens a fresh session with
  // this daemon.
  drop_secret_service();
  return keyring;
}

// Drops libsecret's session before stopping the daemon it belongs to, then removes the folder.
// This also serves a keyring that only partly started.
PrivateKeyring::~PrivateKeyring() {
  drop_secret_service();
  process_.stop(kStopLimit);
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

// Searches for items whose attributes contain every pair in `match`, unlocking them and loading
// their secrets. Each item's attributes, label and secret bytes are copied into plain values
// before the GLib objects are freed.
Result<std::vector<PrivateKeyring::Item>> PrivateKeyring::items(
    const std::map<std::string, std::string>& match) const {
  std::vector<Item> found;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
      nullptr, nullptr);
  if (service == nullptr) return fail("cannot reach the keyring");
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : match) {
    // The table borrows the strings of `match`, which outlive it because the table is unreffed
    // right after the search.
    g_hash_table_insert(query, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  GError* error = nullptr;
  GList* list = secret_service_search_sync(
      service, nullptr, query,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                     SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_hash_table_unref(query);
  g_object_unref(service);
  if (error != nullptr) {
    std::string why = std::string("cannot search the keyring: ") + error->message;
    g_error_free(error);
    return fail(why);
  }
  for (GList* l = list; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    Item copy;
    GHashTable* attributes = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key;
    gpointer value;
    g_hash_table_iter_init(&iter, attributes);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      copy.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(attributes);
    gchar* label = secret_item_get_label(item);
    copy.label = label != nullptr ? label : "";
    g_free(label);
    // An item whose secret was not loaded keeps an empty `secret`.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* data = secret_value_get(secret, &length);
      // Copies the secret as raw bytes with its reported length, so zero bytes inside it survive.
      auto bytes = std::as_bytes(std::span<const gchar>(data, length));
      copy.secret.assign(bytes.begin(), bytes.end());
      secret_value_unref(secret);
    }
    found.push_back(std::move(copy));
  }
  // Frees the list and drops the reference held on each item.
  g_list_free_full(list, g_object_unref);
  return found;
}

}  // namespace tidewell::testing
