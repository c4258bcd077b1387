/*
 * Hosts the app's real window and page on a private display and answers every bridge command from
 * per-command queues that tests fill. The constructor fixes the process environment, opens the
 * desktop once and builds one command body per table entry. `open` wraps the configuration's file
 * server and message handler, adds the test user script and then loads the page. Most other
 * methods drive the page through `eval`, which turns the GLib main loop until WebKit's callback
 * runs. `settle` turns it until replies have reached the page and no new message follows, and
 * input is sent as synthetic GDK events.
 */
#include "support/page_host/page_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/app_configuration.h"
#include "app/commands.h"
#include "app/main_window.h"
#include "app/page_bridge.h"
#include "page/page_assets.h"
#include "platform/desktop/app_window.h"
#include "platform/desktop/main_loop.h"
#include "platform/linux/desktop/app_window_gtk.h"
#include "support/desktop/private_display.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::testing {
namespace {

// Ends a wait that can never come true; no test waits for time itself.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Answered by the wrapped `serve` in `open` with a bare HTML document; every other path goes to
// the configuration's own server.
constexpr const char* kBlankPath = "/test-host-blank.html";

// Runs at document start in the page's own world, outside its policy.
constexpr const char* kTestScript = R"JS(
(() => {
  const errors = [];
  window.__testErrors = errors;
  window.__testKeyups = 0;
  addEventListener("keyup", () => { window.__testKeyups += 1; }, true);
  addEventListener("error", (e) => errors.push(`error: ${e.message}`));
  addEventListener("unhandledrejection", (e) => errors.push(`unhandled rejection: ${String(e.reason)}`));
  document.addEventListener("securitypolicyviolation", (e) => {
    errors.push(`policy: ${e.violatedDirective} ${e.blockedURI}`);
    window.__testPolicy = e.originalPolicy;
  });

  let now = START;
  let nextId = 1;
  const timers = new Map();
  const add = (callback, delay, args, repeat) => {
    const id = nextId++;
    const every = Math.max(0, Number(delay) || 0);
    timers.set(id, { callback, at: now + every, every: repeat ? Math.max(1, every) : 0, args });
    return id;
  };
  window.setTimeout = (callback, delay, ...args) => add(callback, delay, args, false);
  window.setInterval = (callback, delay, ...args) => add(callback, delay, args, true);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  const RealDate = Date;
  class ManualDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(now); else super(...args);
    }
    static now() { return now; }
  }
  window.Date = ManualDate;
  window.__testClock = {
    advance(milliseconds) {
      const end = now + milliseconds;
      for (;;) {
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= end && (due === null || timer.at < due[1].at)) due = [id, timer];
        }
        if (due === null) break;
        const [id, timer] = due;
        now = timer.at;
        if (timer.every > 0) timer.at += timer.every; else timers.delete(id);
        try {
          if (typeof timer.callback === "function") timer.callback(...timer.args);
        } catch (e) {
          errors.push(`timer: ${String(e)}`);
        }
      }
      now = end;
    },
  };
})();
)JS";

// The page sees a fixed time zone, language and home, one for the whole
// test process, which the web processes it starts inherit.
const std::filesystem::path& fixed_environment() {
  // Function-local statics: the folder and the variables are set up on the first call only, and
  // the folder lasts until the process exits.
  static TempFolder home;
  static bool fixed = [] {
    // The subfolders exist before the XDG variables below point at them.
    for (const char* folder : {"data", "config", "cache"}) std::filesystem::create_directories(home / folder);
    ::setenv("TZ", "UTC", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("GTK_THEME", "Adwaita", 1);
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ::tzset();
    return true;
  }();
  (void)fixed;
  // Later calls skip the lambda and only hand back the same path.
  return home.path();
}

// The outcome is kept in a static, so a failed open is not retried; every later PageHost throws at
// once.
void open_desktop_once() {
  static bool opened = [] {
    int argc = 1;
    // A writable array, since `open_desktop` takes `argc`/`argv` as mutable `char**` in the way
    // `main` receives them.
    char name[] = "page-tests";
    char* args[] = {name, nullptr};
    char** argv = args;
    return platform::open_desktop(argc, argv).ok();
  }();
  if (!opened) throw std::runtime_error("cannot open the Xvfb display");
}

}  // namespace

// Holds everything the command bodies and the window callbacks share; the bodies capture `this`
// and reach it through `impl_`.
struct PageHost::Impl {
  TempFolder web_data;
  app::AppConfiguration configuration;
  app::CommandBodies bodies;
  std::unique_ptr<platform::AppWindow> window;
  WebKitWebView* view = nullptr;

  // Until `set_view` is called, receiver_state answers JSON null.
  std::string view_json = "null";
  struct Queued {
    // `value` and `refusal` answer at once with `text`; `held` stores the reply in `held` and
    // leaves `text` empty.
    enum Kind { value, refusal, held } kind;
    std::string text;
  };
  // Each command's queue is consumed front first, one entry per call; the transparent comparator
  // lets lookups use keys other than std::string.
  std::map<std::string, std::deque<Queued>, std::less<>> queued;
  // Replies kept back until `release` or `release_refusal`, oldest first; the destructor clears
  // them before the window goes.
  std::map<std::string, std::deque<app::CommandReply>, std::less<>> held;
  // Written by `on_message` just before dispatch and read by the body that dispatch calls, so it
  // belongs to a single message at a time.
  std::string raw_arguments;  // of the message being dispatched
  // Raised when a reply is passed on and lowered by a task posted to the main loop afterwards;
  // `settle` waits for zero.
  int replies_on_the_way = 0;
  // `settle` compares this before and after a script round trip to see whether the page sent
  // something new.
  std::size_t messages = 0;  // messages the page has sent
  // `press_key` sends the focus-in event only on its first call.
  bool focused = false;      // the window was given the keyboard focus
  std::string served_policy;
};

// Only checks the private display; unlike the constructor it neither touches the environment nor
// opens the desktop.
Result<void> PageHost::display_available() {
  auto display = use_private_display();
  if (!display) return display.failure();
  return {};
}

// Order matters: display first, then the environment so GTK and the web processes it starts
// inherit it, then the desktop, then the app context; any failure throws std::runtime_error.
PageHost::PageHost() : impl_(std::make_unique<Impl>()) {
  if (auto display = use_private_display(); !display) throw std::runtime_error(display.error());
  fixed_environment();
  open_desktop_once();
  auto built = app::build_context(app::embedded_page());
  if (!built) throw std::runtime_error(built.error());
  impl_->configuration = std::move(*built);

  // The stand-in: behind the dispatcher's checks, every command logs its
  // call and answers from its queue.
  for (const auto& spec : app::command_table()) {
    // A std::string copy, so each lambda owns its command name.
    std::string name(spec.name);
    // The parsed arguments are ignored; the log takes `raw_arguments`, set by `on_message` for
    // this same message.
    impl_->bodies[name] = [this, name](const model::JsonValue&, app::CommandReply reply) {
      calls_.push_back({name, impl_->raw_arguments});
      auto& queue = impl_->queued[name];
      // With an empty queue the body falls through to the defaults below.
      if (!queue.empty()) {
        Impl::Queued next = std::move(queue.front());
        queue.pop_front();
        switch (next.kind) {
          case Impl::Queued::value: reply.json_text(next.text); return;
          case Impl::Queued::refusal: reply.refuse(next.text); return;
          // The reply is not answered here; the page's promise stays pending until the test
          // releases it.
          case Impl::Queued::held: impl_->held[name].push_back(reply); return;
        }
      }
      // Defaults: receiver_state answers the view set by `set_view`, receiver_platform answers
      // "linux", every other command answers null.
      if (name == "receiver_state") return reply.json_text(impl_->view_json);
      if (name == "receiver_platform") return reply.json_text("\"linux\"");
      reply.json_text("null");
    };
  }
}

// Held replies are dropped first and the window second, then pending events are run without
// blocking so nothing of this host runs during the next one.
PageHost::~PageHost() {
  impl_->held.clear();
  impl_->window.reset();
  // Let the view's last answers and teardown run before the next host.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void PageHost::open(int width, int height) {
  const auto& configuration = impl_->configuration;
  // Stored in `Impl` only; `served_policy()` measures the policy in the page instead of reading
  // this.
  impl_->served_policy = app::served_page_policy(configuration);
  // The runner calls each piece of work inline on the calling thread.
  platform::WindowSettings window = app::main_window_settings(
      configuration, impl_->web_data.path(), impl_->bodies,
      // Bodies answer at once or hold their reply; none blocks the loop.
      [](std::function<void()> work) { work(); });
  window.width = width;
  window.height = height;
  // The window first shows an empty page, so the test script is in place
  // before the real page loads.
  window.start_path = kBlankPath;
  // The original server is moved into the wrapper, which answers only the blank path itself.
  window.serve = [serve = std::move(window.serve)](std::string_view path) -> std::optional<platform::ServedFile> {
    if (path == kBlankPath) return platform::ServedFile{"text/html; charset=utf-8", "<!doctype html><title></title>"};
    return serve(path);
  };
  // Each message is logged with its arguments as the page sent them.
  window.on_message = [this, dispatch = std::move(window.on_message)](std::string json, platform::MessageReply reply) {
    // Keys in name order: the message's trip out of the page keeps no order.
    auto message = nlohmann::json::parse(json, nullptr, false);
    // Parsed without exceptions; invalid JSON or a message without "args" logs an empty string.
    // nlohmann orders object keys by name, so {"args":{"b":1,"a":2}} logs {"a":2,"b":1}.
    impl_->raw_arguments = message.is_object() && message.contains("args") ? message["args"].dump() : "";
    // Counted before dispatch, so `settle` also sees messages the dispatcher refuses.
    ++impl_->messages;
    dispatch(std::move(json), [this, reply = std::move(reply)](std::string answer) {
      // The bridge hands the answer to the main loop; this mark follows it.
      ++impl_->replies_on_the_way;
      reply(std::move(answer));
      // The decrement is queued on the main loop behind the answer's delivery, so zero means the
      // page has it.
      platform::run_on_main([this] { --impl_->replies_on_the_way; });
    });
  };
  auto created = platform::create_app_window(std::move(window));
  if (!created) throw std::runtime_error(created.error());
  impl_->window = std::move(*created);
  impl_->window->show();
  // The view is needed for the user script and for every `eval`.
  impl_->view = platform::web_view_of(*impl_->window);

  std::string script = kTestScript;
  // Replaces the five letters of the first "START" with the start time in milliseconds, giving
  // `let now = 1907748000000;`.
  script.replace(script.find("START"), 5, std::to_string(kPageClockStart));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(impl_->view);
  // Top frame only, at document start; the window is still on the blank page, so the script
  // applies to the real page loaded below.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // The page is served under the configuration's own scheme at host localhost.
  std::string origin = std::string(configuration.permissions.scheme) + "://localhost/";
  while (webkit_web_view_is_loading(impl_->view)) g_main_context_iteration(nullptr, TRUE);
  // Loaded only after the blank page has finished, so that load cannot cancel this one.
  webkit_web_view_load_uri(impl_->view, (origin + std::string(configuration.main_window_settings.page)).c_str());
  // Both the page's status element and the test clock must exist before a test may drive the page.
  wait_until("document.getElementById('status') !== null && window.__testClock !== undefined");
}

// Throws if the view cannot be written as JSON; the previous view stays in effect then.
void PageHost::set_view(const model::ReceiverStateView& view) {
  auto json = model::write_receiver_state_view(view);
  if (!json) throw std::runtime_error(json.error());
  impl_->view_json = std::move(*json);
}

// Entries of all three kinds share one queue per command and are used in the order they were
// added.
void PageHost::answer_next(const std::string& command, std::string json) {
  impl_->queued[command].push_back({Impl::Queued::value, std::move(json)});
}
void PageHost::refuse_next(const std::string& command, std::string sentence) {
  impl_->queued[command].push_back({Impl::Queued::refusal, std::move(sentence)});
}
void PageHost::hold_next(const std::string& command) {
  impl_->queued[command].push_back({Impl::Queued::held, {}});
}

// `operator[]` may create an empty entry; an empty queue throws before anything is answered.
// `settle` then lets the page react to the answer.
void PageHost::release(const std::string& command, std::string json) {
  auto& held = impl_->held[command];
  if (held.empty()) throw std::runtime_error("no held call of " + command);
  held.front().json_text(std::move(json));
  held.pop_front();
  settle();
}

// Same as `release`, but the held call is refused with the sentence.
void PageHost::release_refusal(const std::string& command, std::string sentence) {
  auto& held = impl_->held[command];
  if (held.empty()) throw std::runtime_error("no held call of " + command);
  held.front().refuse(std::move(sentence));
  held.pop_front();
  settle();
}

// Uses `find`, so asking never creates an entry for the command.
std::size_t PageHost::held(const std::string& command) const {
  auto found = impl_->held.find(command);
  return found == impl_->held.end() ? 0 : found->second.size();
}

// One string per logged call, in call order; `clear_calls` empties the source log.
std::vector<std::string> PageHost::arguments_of(const std::string& command) const {
  std::vector<std::string> arguments;
  for (const auto& call : calls_) {
    if (call.command == command) arguments.push_back(call.arguments);
  }
  return arguments;
}

std::size_t PageHost::count(const std::string& command) const { return arguments_of(command).size(); }

// Blocks by turning the main loop until the callback sets `done`, so `outcome` on the stack
// outlives the callback.
std::string PageHost::eval(const std::string& script) {
  struct Outcome {
    bool done = false;
    std::string json;
    std::string error;
  } outcome;
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->error = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
        } else {
          // An undefined result, or one that cannot be written as JSON, comes back as the text
          // "undefined".
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          out->json = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  // The script is appended to the message so the failing test shows what ran.
  if (!outcome.error.empty()) throw std::runtime_error("page script failed: " + outcome.error + "\n" + script);
  return outcome.json;
}

// The `!!` coercion makes the JSON either "true" or "false"; any other outcome counts as false.
bool PageHost::truth(const std::string& expression) { return eval("!!(" + expression + ")") == "true"; }

std::string PageHost::text(const std::string& id) {
  // textContent arrives as a JSON string and is decoded back to plain text.
  auto json = eval("document.getElementById('" + id + "').textContent");
  return nlohmann::json::parse(json).get<std::string>();
}

bool PageHost::hidden(const std::string& id) { return truth("document.getElementById('" + id + "').hidden"); }
bool PageHost::disabled(const std::string& id) { return truth("document.getElementById('" + id + "').disabled"); }

// `settle` runs any command the click sends, together with its reply, before the test looks again.
void PageHost::click(const std::string& id) {
  eval("document.getElementById('" + id + "').click()");
  settle();
}

// The condition is checked before the deadline, so one already true costs a single round trip;
// after 60 s the test fails and the wait throws.
void PageHost::wait_until(const std::string& expression) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!truth(expression)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the page never showed: " << expression;
      throw std::runtime_error("wait_until gave up");
    }
    // Let the web process work; a short wake-up keeps the loop turning.
    g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
  }
}

// Repeats until a full pass adds no message and leaves no reply on its way. For example, with 3
// messages counted, a reply whose reaction sends a command makes it 4, so another pass runs.
void PageHost::settle() {
  // Each answer resolves a promise in the page, whose reaction may send the
  // next command; a round trip of script after the answers have gone shows
  // whether it did.
  std::size_t messages;
  do {
    messages = impl_->messages;
    while (impl_->replies_on_the_way > 0) g_main_context_iteration(nullptr, TRUE);
    // A script round trip; by the time it answers, the page has run the reactions queued before
    // it.
    eval("0");
  } while (messages != impl_->messages || impl_->replies_on_the_way > 0);
}

void PageHost::advance_clock(int milliseconds) {
  // Runs every timer due by the new time in order, intervals repeating, then `settle` handles any
  // command those timers sent.
  eval("__testClock.advance(" + std::to_string(milliseconds) + ")");
  settle();
}

void PageHost::poll() { advance_clock(1000); }

// Waits until the page's inner size matches, since the window manager-less display applies the
// resize asynchronously.
void PageHost::resize(int width, int height) {
  gtk_window_resize(platform::gtk_window_of(*impl_->window), width, height);
  wait_until("window.innerWidth === " + std::to_string(width) + " && window.innerHeight === " +
             std::to_string(height));
}

void PageHost::hide_window() {
  impl_->window->hide();
  wait_until("document.hidden");
}

void PageHost::show_window() {
  impl_->window->show();
  wait_until("!document.hidden");
}

// Events are built by hand and passed to `gtk_main_do_event`, so they reach the window without
// going through the X server.
void PageHost::press_key(unsigned keyval) {
  GtkWidget* window = GTK_WIDGET(platform::gtk_window_of(*impl_->window));
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  if (!impl_->focused) {
    // Without a window manager nobody gives the window the focus.
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    // The event holds its own reference to the window, which `gdk_event_free` releases.
    focus->focus_change.window = GDK_WINDOW(g_object_ref(surface));
    focus->focus_change.send_event = TRUE;
    focus->focus_change.in = TRUE;
    gdk_event_set_device(focus, keyboard);
    gtk_main_do_event(focus);
    gdk_event_free(focus);
    impl_->focused = true;
  }
  // The keyup count before the press; the wait below compares against it.
  const std::string keyups = eval("window.__testKeyups");
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Looks up a hardware keycode for the key value; with no entry the keycode and group stay zero.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    // Only printable characters get a string; control characters such as tab or return get none.
    if (gunichar character = gdk_keyval_to_unicode(keyval); character != 0 && character >= 0x20) {
      // Eight zeroed bytes hold any UTF-8 sequence plus its terminator; the string is owned by the
      // event.
      char text[8] = {};
      event->key.length = g_unichar_to_utf8(character, text);
      event->key.string = g_strdup(text);
    }
    if (count > 0) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // The keymap entries are released once both events have used them.
  g_free(keys);
  // The view hands key events to the page one after the other; the key has
  // done its work once its release has reached the page.
  wait_until("window.__testKeyups > " + keyups);
  settle();
}

// A global GTK setting, affecting every window in the process.
void PageHost::prefer_dark_theme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// Also global; set before `open`, as the header asks.
void PageHost::enable_animations(bool enabled) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", enabled ? TRUE : FALSE, nullptr);
}

// The listener is installed only once per page; the element is scrolled to the middle so its
// centre lies inside the viewport.
std::vector<std::string> PageHost::right_click(const std::string& id) {
  // The page counts its contextmenu events: the web view's menu, when there
  // is one, reaches the window before the page answers the next script.
  const std::string before = eval(
      "(() => { if (window.__testMenus === undefined) { window.__testMenus = 0;"
      " addEventListener('contextmenu', () => { window.__testMenus += 1; }, true); }"
      " document.getElementById('" + id + "').scrollIntoView({block: 'center'});"
      " return window.__testMenus; })()");
  // The element's centre in viewport coordinates, which the button events use as their position.
  const auto at = nlohmann::json::parse(eval(
      "(() => { const r = document.getElementById('" + id + "').getBoundingClientRect();"
      " return [r.left + r.width / 2, r.top + r.height / 2]; })()"));

  struct Offered {
    std::vector<std::string> entries;
  } offered;
  // Runs after the window's own handler, and only when that one lets the
  // menu show.
  gulong handler = g_signal_connect(
      impl_->view, "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
        // Collects each entry's stock action nickname and returns TRUE, so WebKit never shows the
        // menu.
        auto* out = static_cast<Offered*>(data);
        GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
        for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
          auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
          GEnumValue* known = g_enum_get_value(actions, action);
          // Actions without an enum entry are reported by their number.
          out->entries.emplace_back(known != nullptr ? known->value_nick : std::to_string(action));
        }
        g_type_class_unref(actions);
        return gboolean{TRUE};
      }),
      &offered);

  // The events go to the view's own GdkWindow, so the page coordinates serve as event coordinates.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(impl_->view));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(surface));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = at[0].get<double>();
    event->button.y = at[1].get<double>();
    // Button 3 is the secondary button, which opens the context menu.
    event->button.button = 3;
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  wait_until("window.__testMenus > " + before);
  // One more round trip and a drain of pending events, so a menu signal raised by this click has
  // run before the handler goes.
  eval("0");
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  // Disconnected before `offered`, which the handler writes to, leaves scope.
  g_signal_handler_disconnect(impl_->view, handler);
  return offered.entries;
}

// A full-document snapshot, so elements below the fold are included too.
std::filesystem::path PageHost::picture(const std::string& name, const std::string& selector) {
  struct Outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } outcome;
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        // Errors are not collected; a failed snapshot leaves the surface null and throws below.
        out->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (outcome.surface == nullptr) throw std::runtime_error("no picture of the page");
  if (!selector.empty()) {
    // The element's box in the document, in the picture's pixels.
    const auto box = nlohmann::json::parse(eval(
        "(() => { const r = document.querySelector(" + nlohmann::json(selector).dump() + ").getBoundingClientRect();"
        " return [r.left + scrollX, r.top + scrollY, r.width, r.height].map(Math.round); })()"));
    // Coordinates are rounded document pixels; a box of [10, 20, 100, 40] gives a 100×40 picture.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(outcome.surface, box[0], box[1], box[2], box[3]);
    // Painted into a new image because the rectangle surface only refers to the full snapshot,
    // which is destroyed next.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box[2], box[3]);
    cairo_t* painter = cairo_create(copy);
    cairo_set_source_surface(painter, part, 0, 0);
    cairo_paint(painter);
    cairo_destroy(painter);
    cairo_surface_destroy(part);
    cairo_surface_destroy(outcome.surface);
    outcome.surface = copy;
  }
  // The folder is created on demand before each write.
  std::filesystem::create_directories(picture_folder());
  auto path = picture_folder() / (name + ".png");
  cairo_surface_write_to_png(outcome.surface, path.c_str());
  cairo_surface_destroy(outcome.surface);
  return path;
}

std::string PageHost::served_policy() {
  // The policy in force reports itself with a violation: an inline script,
  // which it must refuse. That violation is not the page's, so it is not kept.
  const std::string before = eval("window.__testErrors.length");
  // The old report is deleted first so the wait below sees only the violation this inline script
  // causes.
  eval("(() => { delete window.__testPolicy; const s = document.createElement('script');"
       " s.textContent = 'window.__testInlineRan = true'; document.head.append(s); })()");
  wait_until("window.__testPolicy !== undefined");
  // The policy should have refused the inline script; its running counts as a test failure.
  if (truth("window.__testInlineRan === true")) ADD_FAILURE() << "an inline script ran under the page's policy";
  // Removes every error recorded from `before` on, which drops the violation caused here.
  eval("window.__testErrors.splice(" + before + ")");
  return nlohmann::json::parse(eval("window.__testPolicy")).get<std::string>();
}

std::vector<std::string> PageHost::page_errors() {
  return nlohmann::json::parse(eval("window.__testErrors ?? []")).get<std::vector<std::string>>();
}

// The folder is fixed at build time by TIDEWELL_PICTURE_DIR.
std::filesystem::path picture_folder() { return TIDEWELL_PICTURE_DIR; }

}  // namespace tidewell::testing
