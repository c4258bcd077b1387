// The window's web view for real, under Xvfb: a test page served from a page
// table, the policy header, the message bridge and the refusals.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/app_configuration.h"
#include "app/main_window.h"
#include "app/page_bridge.h"
#include "platform/desktop/main_loop.h"
#include "platform/linux/desktop/app_window_gtk.h"
#include "support/desktop/main_loop_until.h"
#include "support/desktop/private_display.h"
#include "temp_folder.h"

namespace tidewell::app {
namespace {

using model::JsonValue;

// The page table's index page. It loads the module from /assets/page.js and also carries an inline
// script that sets window.inlineRan. Only the module's hash goes into the policy list, so the
// tests expect the inline script never to run.
constexpr std::string_view kIndex =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Test page</title>\n"
    "<script type=\"module\" crossorigin src=\"/assets/page.js\"></script>\n"
    "<script>window.inlineRan = true;</script>\n</head><body><div id=\"app\"></div></body></html>\n";

// The module behind the bridge. invokeCommand posts {command, args} to the tidewell message
// handler, with absent args sent as {}. It parses the raw string reply as JSON, then resolves with
// reply.value or rejects with reply.error. pageReady is set last, so once it reads true,
// invokeCommand is defined.
constexpr std::string_view kScript =
    "window.invokeCommand = (command, args) =>\n"
    "  window.webkit.messageHandlers.tidewell.postMessage({command, args: args ?? {}})\n"
    "    .then((raw) => JSON.parse(raw))\n"
    "    .then((reply) => (reply.ok ? reply.value : Promise.reject(reply.error)));\n"
    "window.pageReady = true;\n";

// Builds a policy source expression of the form 'sha256-<base64 of the digest>' from the SHA-256
// of the exact text, byte for byte, so the served script must match kScript exactly.
std::string sha256_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  // SHA-256 digests are 32 bytes; size goes in as the buffer's capacity and comes back as the
  // length written.
  guint8 digest[32];
  gsize size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  // g_base64_encode allocates the string, so it is freed once copied into source.
  gchar* base64 = g_base64_encode(digest, size);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

// Each test gets its own temporary folder, window, list of refused addresses and threads for
// command bodies; the desktop itself is shared by the suite.
class PageWindowTest : public ::testing::Test {
 protected:
  // Once per suite, the process is pointed at a private display before the desktop is opened with
  // an empty argument list; opening the desktop first would bind it to whatever display the
  // environment names.
  static void SetUpTestSuite() {
    auto desktop = tidewell::testing::use_private_desktop();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(platform::open_desktop(argc, argv).ok());
  }

  // The window is destroyed first, then each thread started for a command body is joined; a
  // std::thread still joinable when the vector is destroyed would call std::terminate.
  ~PageWindowTest() override {
    window.reset();
    for (auto& t : tasks) t.join();
  }

  // Opens the window on the test page with `bodies` behind the dispatcher.
  void open(CommandBodies bodies) {
    // The window is created and shown, then the test waits until the module has run. A true
    // pageReady means invokeCommand exists.
    create(std::move(bodies));
    window->show();
    ASSERT_TRUE(until([this] { return run("return window.pageReady === true;") == JsonValue(true); }));
  }

  // The window, not shown yet.
  void create(CommandBodies bodies) {
    // An ASSERT in a void helper only returns from the helper, so a failed build leaves window
    // empty and the test's later steps fail too.
    auto configuration = build_context(assets);
    ASSERT_TRUE(configuration.ok());
    // The dispatcher's executor runs each piece of work on a new thread kept in tasks, so a body
    // may block, as several tests' bodies do, without stopping the main loop that carries the
    // page's messages.
    platform::WindowSettings settings =
        main_window_settings(*configuration, temp / "web", std::move(bodies),
                             [this](std::function<void()> work) { tasks.emplace_back(std::move(work)); });
    // Every address the window refuses is recorded for was_refused, in arrival order, duplicates
    // kept.
    settings.on_refused = [this](const std::string& address) { refused.push_back(address); };
    auto created = platform::create_app_window(std::move(settings));
    ASSERT_TRUE(created.ok()) << created.error();
    window = std::move(*created);
  }

  // Drives the main loop until done holds, answering false if it never does within
  // main_loop_until's bound.
  static bool until(const std::function<bool()>& done) { return tidewell::testing::main_loop_until(done); }

  // Runs `body` as an async function in the page and answers its result.
  JsonValue run(const std::string& body) {
    // The callback writes into this frame's Call, and the main loop runs until done is set, so the
    // answer arrives before run returns.
    struct Call {
      bool done = false;
      std::string json;
    } call;
    // body becomes the body of an async function called with no arguments, in the default world,
    // with no source address and no cancellable; an awaited return value is the result.
    webkit_web_view_call_async_javascript_function(
        platform::web_view_of(*window), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          // On success the value becomes compact JSON text; a value with no JSON form comes back
          // as null.
          if (value != nullptr) {
            char* json = jsc_value_to_json(value, 0);
            c->json = json != nullptr ? json : "null";
            g_free(json);
            g_object_unref(value);
          } else {
            // A script error comes back as {"script error": message}. Polling callers then see a
            // value unequal to what they wait for and try again, as while the page reloads after a
            // crash.
            c->json = JsonValue({{"script error", error->message}}).dump();
            g_error_free(error);
          }
          c->done = true;
        },
        &call);
    EXPECT_TRUE(until([&] { return call.done; }));
    // With no answer, the string "no answer" is returned, so comparisons fail with a readable
    // value instead of a stale one.
    return call.done ? JsonValue::parse(call.json) : JsonValue("no answer");
  }

  bool was_refused(const std::string& address) const {
    return std::find(refused.begin(), refused.end(), address) != refused.end();
  }

  // The outcome of one command as the page sees it.
  JsonValue invoke(const std::string& command, const std::string& arguments = "{}") {
    return run("try { return {value: await invokeCommand(" + JsonValue(command).dump() + ", " + arguments +
               ")}; } catch (error) { return {error}; }");
  }

  // Members initialize in declaration order. hashes holds a view into script_hash and assets
  // refers to files and hashes, so they must stay declared after what they point at.
  const std::string script_hash = sha256_source(kScript);
  const std::string_view hashes[1] = {script_hash};
  const PageFile files[2] = {{"/index.html", "text/html; charset=utf-8", kIndex},
                             {"/assets/page.js", "text/javascript; charset=utf-8", kScript}};
  const PageAssets assets{files, hashes};
  tidewell::testing::TempFolder temp;
  std::vector<std::thread> tasks;
  std::vector<std::string> refused;
  std::unique_ptr<platform::AppWindow> window;
};

// receiver_platform ignores unexpected arguments, a body's refusal reaches the page as the
// rejection's sentence, and install_update answers kCommandUnavailable from the default bodies.
TEST_F(PageWindowTest, CommandsResolveWithTheirValueOrRejectWithTheirSentence) {
  CommandBodies bodies = default_command_bodies();
  bodies["stop_task"] = [](const JsonValue&, CommandReply reply) {
    reply.refuse("This task is no longer active. Refresh and try again.");
  };
  open(std::move(bodies));
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));
  EXPECT_EQ(invoke("receiver_platform", "{\"extra\": [1, 2]}"), JsonValue({{"value", "linux"}}));
  EXPECT_EQ(invoke("stop_task", "{taskId: \"t1\"}"),
            JsonValue({{"error", "This task is no longer active. Refresh and try again."}}));
  EXPECT_EQ(invoke("install_update"), JsonValue({{"error", kCommandUnavailable}}));
}

// Every default body is replaced by one that counts its runs and answers null, so any count above
// zero means the dispatcher let a call through.
TEST_F(PageWindowTest, UnknownNamesAndMistypedArgumentsAreRefusedBeforeAnyBody) {
  std::atomic<int> bodies_run = 0;
  CommandBodies bodies = default_command_bodies();
  for (auto& [name, body] : bodies) {
    body = [&bodies_run](const JsonValue&, CommandReply reply) {
      ++bodies_run;
      reply.value(nullptr);
    };
  }
  open(std::move(bodies));
  // Names are matched case-sensitively: Receiver_state is unknown although receiver_state exists.
  EXPECT_EQ(invoke("Receiver_state"), JsonValue({{"error", kUnknownCommand}}));
  EXPECT_EQ(invoke("set_paused", "{paused: \"true\"}"),
            JsonValue({{"error", "The command set_paused needs the argument paused as a boolean."}}));
  EXPECT_EQ(invoke("choose_folder", "{forSearch: 1}"),
            JsonValue({{"error", "The command choose_folder needs the argument forSearch as a boolean or null."}}));
  // Three refusals, no body run. Missing, null and false forSearch each pass, which makes three
  // runs.
  EXPECT_EQ(bodies_run, 0);
  for (const char* arguments : {"{}", "{forSearch: null}", "{forSearch: false}"}) {
    EXPECT_EQ(invoke("choose_folder", arguments), JsonValue({{"value", nullptr}})) << arguments;
  }
  EXPECT_EQ(bodies_run, 3);
}

// If the dispatcher ran one body at a time, scan_agents would wait out its 30 seconds without
// replying and Promise.all would never resolve.
TEST_F(PageWindowTest, TwoInvocationsAtOnceAreBothAnswered) {
  // The first answers only after the second has run.
  auto second_ran = std::make_shared<std::promise<void>>();
  std::shared_future<void> ran = second_ran->get_future().share();
  CommandBodies bodies = default_command_bodies();
  bodies["scan_agents"] = [ran](const JsonValue&, CommandReply reply) {
    if (ran.wait_for(std::chrono::seconds(30)) == std::future_status::ready) reply.value("scanned");
  };
  bodies["receiver_state"] = [second_ran](const JsonValue&, CommandReply reply) {
    reply.value("state");
    second_ran->set_value();
  };
  open(std::move(bodies));
  EXPECT_EQ(run("return await Promise.all([invokeCommand('scan_agents'), invokeCommand('receiver_state')]);"),
            JsonValue({"scanned", "state"}));
}

// The page's processes: this process's children that WebKit started.
std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  // Only entries with all-digit names are processes; the rest of /proc is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    auto comm_end = line.rfind(')');
    if (comm_end == std::string::npos) continue;
    std::istringstream rest(line.substr(comm_end + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The kernel cuts comm to 15 characters, so WebKitWebProcess appears as WebKitWebProces; only
    // such processes whose parent is this test process count.
    if (parent == ::getpid() && line.find("(WebKitWebProces") != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// Creating the window makes no web view, and hiding it before any show still makes none. The first
// show creates the view and loads the page.
TEST_F(PageWindowTest, NoWebViewExistsUntilTheFirstShowWhichLoadsThePage) {
  create(default_command_bodies());
  EXPECT_EQ(platform::web_view_of(*window), nullptr);
  EXPECT_FALSE(window->visible());
  window->hide();
  EXPECT_EQ(platform::web_view_of(*window), nullptr);

  window->show();
  ASSERT_NE(platform::web_view_of(*window), nullptr);
  EXPECT_TRUE(window->visible());
  ASSERT_TRUE(until([this] { return run("return window.pageReady === true;") == JsonValue(true); }));
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));

  // Shown again, the same page stays.
  ASSERT_EQ(run("window.shownBefore = true; return true;"), JsonValue(true));
  // The marker set before hiding still holds after the next show, so showing again neither reloads
  // nor replaces the page.
  window->hide();
  EXPECT_FALSE(window->visible());
  window->show();
  EXPECT_EQ(run("return window.shownBefore === true;"), JsonValue(true));
}

// Killing the page's process must bring back a fresh page. A true pageReady with beforeCrash
// undefined proves a reload, not a surviving context.
TEST_F(PageWindowTest, ACrashedPageProcessLoadsThePageAgain) {
  open(default_command_bodies());
  ASSERT_EQ(run("window.beforeCrash = true; return true;"), JsonValue(true));
  std::vector<pid_t> pages = page_processes();
  // Exactly one page process is expected, so the kill cannot hit some other WebKit child.
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(::kill(pages[0], SIGKILL), 0);
  ASSERT_TRUE(until([&] {
    return run("return window.pageReady === true && window.beforeCrash === undefined;") == JsonValue(true);
  }));
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));
}

TEST_F(PageWindowTest, InlineScriptsOtherPagesAndNewWindowsAreRefused) {
  open(default_command_bodies());
  // The module ran under its hash; the inline script did not.
  EXPECT_EQ(run("return [window.pageReady, typeof window.inlineRan];"), JsonValue({true, "undefined"}));

  // window.open answers null both for the app's own address and for an outside one.
  EXPECT_EQ(run("return window.open('tidewell://localhost/index.html') === null"
                " && window.open('https://example.com/') === null;"),
            JsonValue(true));

  // Each new window the page asks for reaches the window, which refuses it.
  ASSERT_TRUE(until([this] { return was_refused("tidewell://localhost/index.html") && was_refused("https://example.com/"); }));

  // The engine itself keeps the page from local files, before the window is
  // asked; a navigation from the desktop side (as a dropped file makes)
  // reaches the window's refusal.
  run("location.href = 'file:///etc/hostname'; return null;");
  // A load started from the desktop side goes through the window's navigation rule, unlike the
  // page's own attempt on a local file, which the engine stops first.
  webkit_web_view_load_uri(platform::web_view_of(*window), "file:///etc/passwd");
  ASSERT_TRUE(until([this] { return was_refused("file:///etc/passwd"); }));
  // The page's own attempt never reached on_refused, and after both attempts the page is still the
  // index with a working bridge.
  EXPECT_FALSE(was_refused("file:///etc/hostname"));
  EXPECT_EQ(run("return location.href;"), JsonValue("tidewell://localhost/index.html"));
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));
}

// Only the desktop side could put a page of another origin in the view, so the test first blocks
// the window's own decide-policy handler.
TEST_F(PageWindowTest, APageOfAnotherOriginIsRefusedItsInvocations) {
  open(default_command_bodies());
  // Past the window's navigation rule, as only the desktop side could go.
  WebKitWebView* view = platform::web_view_of(*window);
  // Handlers are matched by the decide-policy signal id and by the window as their data; exactly
  // one such handler must be blocked.
  ASSERT_EQ(g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                            g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr,
                                            nullptr, window.get()),
            1u);
  webkit_web_view_load_html(view, "<!DOCTYPE html><title>Other</title><p>other</p>", "https://example.com/");
  // The test waits until loading has stopped and the view shows the other origin, so the script
  // below runs in that page.
  ASSERT_TRUE(until([view] {
    const char* shown = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && shown != nullptr && std::string_view(shown) == "https://example.com/";
  }));
  ASSERT_EQ(run("return location.href;"), JsonValue("https://example.com/"));
  // invokeCommand does not exist on this page, so the handler is posted to directly; the
  // rejection's message must be Not allowed.
  EXPECT_EQ(run("try { return {value: await window.webkit.messageHandlers.tidewell.postMessage("
                "{command: 'receiver_platform', args: {}})}; } catch (error) { return {error: error.message}; }"),
            JsonValue({{"error", "Not allowed"}}));
}

// WebKit drops the script context its messages come in after about ten
// seconds without one, as while the person takes their time in a folder
// dialog. A command answered after that, with another message answered
// meanwhile, still reaches the page, and the page's commands go on.
TEST_F(PageWindowTest, AnAnswerGivenAfterThePageWentQuietStillReachesThePage) {
  // choose_folder blocks for up to three minutes until released, standing in for a person
  // lingering in the folder dialog.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  CommandBodies bodies = default_command_bodies();
  bodies["choose_folder"] = [released](const JsonValue&, CommandReply reply) {
    if (released.wait_for(std::chrono::minutes(3)) == std::future_status::ready) reply.value("/home/person/project");
  };
  open(std::move(bodies));
  // The call is started but not awaited; its answer lands later in window.chosen.
  ASSERT_EQ(run("invokeCommand('choose_folder', {forSearch: null}).then((v) => { window.chosen = v; });"
                " return true;"),
            JsonValue(true));
  // Nothing reaches the page's bridge for longer than WebKit keeps the context.
  constexpr auto kQuiet = std::chrono::seconds(12);
  // The main loop keeps running for twelve seconds of real time, past WebKit's roughly ten, with a
  // further sixty seconds as the bound; the condition depends only on the clock.
  const auto quiet_end = std::chrono::steady_clock::now() + kQuiet;
  ASSERT_TRUE(tidewell::testing::main_loop_until([&] { return std::chrono::steady_clock::now() >= quiet_end; },
                                                 kQuiet + std::chrono::seconds(60)));
  // Another message is answered while choose_folder is still pending.
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));
  release->set_value();
  // The late answer is polled for until it reaches the page, and the bridge must still work
  // afterwards.
  ASSERT_TRUE(until([this] { return run("return window.chosen;") == JsonValue("/home/person/project"); }));
  EXPECT_EQ(invoke("receiver_platform"), JsonValue({{"value", "linux"}}));
}

}  // namespace
}  // namespace tidewell::app
