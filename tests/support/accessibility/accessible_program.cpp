#include "support/accessibility/accessible_program.h"

#include <atspi/atspi.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/process/child_process.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPollStep = std::chrono::milliseconds(50);

// Between two reads of the tree a wait rests at least as long as the last
// read took: a read is hundreds of calls into the program, and a wait that
// read without pause would keep a small machine busy with reading alone.
void rest_after(Clock::time_point read_began) {
  std::this_thread::sleep_for(std::max<Clock::duration>(kPollStep, Clock::now() - read_began));
}
constexpr int kDeepest = 64;

std::mutex launcher_mutex;

struct Launcher {
  ChildProcess process;
  std::string folder;
};
Launcher* launcher = nullptr;

void stop_launcher() {
  std::lock_guard lock(launcher_mutex);
  if (launcher == nullptr) return;
  launcher->process.stop();
  std::error_code ignored;
  fs::remove_all(launcher->folder, ignored);
  delete launcher;
  launcher = nullptr;
}

GDBusConnection* connect_to(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void close_connection(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// The address of the accessibility bus the launcher serves on the session
// bus at `bus_address`, or "" while there is none.
std::string accessibility_bus_address(const std::string& bus_address) {
  GDBusConnection* connection = connect_to(bus_address);
  if (connection == nullptr) return {};
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
  std::string address;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    address = text != nullptr ? text : "";
    g_variant_unref(reply);
  }
  close_connection(connection);
  return address;
}

// One object on the accessibility bus. The protocol is spoken directly over
// GDBus, one blocking call at a time, so no event of the program can run
// inside a call (as it does in libatspi's own dispatch).
struct Node {
  std::string bus_name;
  std::string path;
};

// Only the report of a program that stopped answering. On a busy machine a
// page's answers can take longer than ten seconds, and a walk that gave up
// on one would miss a part of the window that is there.
constexpr int kCallLimitMs = 60000;

GVariant* call(GDBusConnection* bus, const Node& node, const char* interface, const char* method,
               GVariant* arguments, const GVariantType* reply_type) {
  return g_dbus_connection_call_sync(bus, node.bus_name.c_str(), node.path.c_str(), interface, method, arguments,
                                     reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, nullptr);
}

// A property's value (unwrapped), or null.
GVariant* property(GDBusConnection* bus, const Node& node, const char* interface, const char* name) {
  GVariant* reply = call(bus, node, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                         G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string text_property(GDBusConnection* bus, const Node& node, const char* interface, const char* name) {
  GVariant* value = property(bus, node, interface, name);
  if (value == nullptr) return {};
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  return text;
}

std::string text_call(GDBusConnection* bus, const Node& node, const char* interface, const char* method,
                      GVariant* arguments = nullptr) {
  GVariant* reply = call(bus, node, interface, method, arguments, G_VARIANT_TYPE("(s)"));
  if (reply == nullptr) return {};
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string copy = text != nullptr ? text : "";
  g_variant_unref(reply);
  return copy;
}

// A method answering one boolean: its answer, false when the call failed.
bool true_call(GDBusConnection* bus, const Node& node, const char* interface, const char* method,
               GVariant* arguments) {
  GVariant* reply = call(bus, node, interface, method, arguments, G_VARIANT_TYPE("(b)"));
  gboolean answer = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &answer);
    g_variant_unref(reply);
  }
  return answer;
}

// Child by child, as screen readers ask: a window's embedded page answers
// only this way across the toolkit's socket.
std::vector<Node> children(GDBusConnection* bus, const Node& node) {
  std::vector<Node> found;
  GVariant* count = property(bus, node, "org.a11y.atspi.Accessible", "ChildCount");
  if (count == nullptr) return found;
  gint32 total = g_variant_is_of_type(count, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(count) : 0;
  g_variant_unref(count);
  for (gint32 i = 0; i < total; ++i) {
    GVariant* reply = call(bus, node, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i),
                           G_VARIANT_TYPE("((so))"));
    if (reply == nullptr) continue;
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reply, "((&s&o))", &name, &path);
    // The null object stands for a child that is gone.
    if (std::string_view(path) != "/org/a11y/atspi/null") found.push_back({name, path});
    g_variant_unref(reply);
  }
  return found;
}

std::vector<std::string> interfaces(GDBusConnection* bus, const Node& node) {
  std::vector<std::string> found;
  GVariant* reply = call(bus, node, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"));
  if (reply == nullptr) return found;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) found.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return found;
}

bool has_state(const std::vector<guint32>& states, AtspiStateType state) {
  const auto bit = static_cast<std::size_t>(state);
  return bit / 32 < states.size() && (states[bit / 32] >> (bit % 32)) & 1U;
}

std::vector<guint32> states(GDBusConnection* bus, const Node& node) {
  std::vector<guint32> words;
  GVariant* reply = call(bus, node, "org.a11y.atspi.Accessible", "GetState", nullptr, G_VARIANT_TYPE("(au)"));
  if (reply == nullptr) return words;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(au)", &iter);
  guint32 word = 0;
  while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return words;
}

bool has(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The element's own text without the placeholders that stand for its children.
std::string own_text(GDBusConnection* bus, const Node& node) {
  GVariant* count = property(bus, node, "org.a11y.atspi.Text", "CharacterCount");
  if (count == nullptr) return {};
  gint32 characters = g_variant_is_of_type(count, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(count) : 0;
  g_variant_unref(count);
  if (characters <= 0) return {};
  std::string content = text_call(bus, node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, characters));
  const std::string placeholder = "\xEF\xBF\xBC";  // U+FFFC
  for (std::size_t at = content.find(placeholder); at != std::string::npos; at = content.find(placeholder, at)) {
    content.erase(at, placeholder.size());
  }
  return content;
}

// One look at a program's tree over a connection of its own.
class TreeReader {
 public:
  TreeReader() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = session != nullptr ? accessibility_bus_address(session) : "";
    if (!address.empty()) bus_ = connect_to(address);
  }
  ~TreeReader() {
    if (bus_ != nullptr) close_connection(bus_);
  }
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  GDBusConnection* bus() const { return bus_; }

  // The root of the application named `name`, if it is registered.
  std::optional<Node> application(const std::string& name) const {
    if (bus_ == nullptr) return std::nullopt;
    Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const Node& app : children(bus_, registry)) {
      if (text_property(bus_, app, "org.a11y.atspi.Accessible", "Name") == name) return app;
    }
    return std::nullopt;
  }

  // Calls `visit` for `node` and its descendants in document order until it
  // answers true; that node, if any.
  std::optional<Node> walk(const Node& node, int depth, const std::function<bool(const Node&, int)>& visit) const {
    if (visit(node, depth)) return node;
    if (depth >= kDeepest) return std::nullopt;
    for (const Node& child : children(bus_, node)) {
      if (auto found = walk(child, depth + 1, visit)) return found;
    }
    return std::nullopt;
  }

  // The role's standard name, from its number (not every toolkit answers
  // GetRoleName).
  std::string role_name(const Node& node) const {
    GVariant* reply = call(bus_, node, "org.a11y.atspi.Accessible", "GetRole", nullptr, G_VARIANT_TYPE("(u)"));
    if (reply == nullptr) return {};
    guint32 role = 0;
    g_variant_get(reply, "(u)", &role);
    g_variant_unref(reply);
    gchar* name = atspi_role_get_name(static_cast<AtspiRole>(role));
    std::string copy = name != nullptr ? name : "";
    g_free(name);
    return copy;
  }

  std::string name(const Node& node) const { return text_property(bus_, node, "org.a11y.atspi.Accessible", "Name"); }

  AccessibleElement read(const Node& node, int depth) const {
    AccessibleElement element;
    element.role = role_name(node);
    element.name = name(node);
    if (has(interfaces(bus_, node), "org.a11y.atspi.Text")) element.text = own_text(bus_, node);
    auto words = states(bus_, node);
    element.enabled = has_state(words, ATSPI_STATE_ENABLED);
    element.showing = has_state(words, ATSPI_STATE_SHOWING);
    element.checked = has_state(words, ATSPI_STATE_CHECKED);
    element.depth = depth;
    return element;
  }

  // The first enabled element named `name` that offers `interface` (hidden
  // elements are not in the tree; a visible one may be scrolled away).
  std::optional<Node> find(const std::string& application_name, const std::string& wanted,
                           std::string_view interface) const {
    auto app = application(application_name);
    if (!app) return std::nullopt;
    return walk(*app, 0, [&](const Node& node, int) {
      if (name(node) != wanted || !has(interfaces(bus_, node), interface)) return false;
      auto words = states(bus_, node);
      return has_state(words, ATSPI_STATE_ENABLED);
    });
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

Result<void> use_accessibility_bus() {
  std::lock_guard lock(launcher_mutex);
  if (launcher != nullptr) return {};
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* display = std::getenv("DISPLAY");
  if (bus == nullptr || display == nullptr) return fail("the private desktop is not set up");
  const std::string program = "/usr/libexec/at-spi-bus-launcher";
  if (::access(program.c_str(), X_OK) != 0) return fail("at-spi2-core is not installed (run scripts/install-deps.sh)");
  std::string folder = (fs::temp_directory_path() / "tidewell-a11y-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return fail("cannot make a temporary folder");
  const char* path = std::getenv("PATH");
  auto started = ChildProcess::start({program, "--launch-immediately"},
                                     {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                                      "HOME=" + folder, "XDG_RUNTIME_DIR=" + folder,
                                      std::string("DISPLAY=") + display,
                                      std::string("DBUS_SESSION_BUS_ADDRESS=") + bus},
                                     {-1, -1, folder + "/launcher.err"});
  if (!started) return started.failure();
  launcher = new Launcher{std::move(*started), folder};
  std::atexit(stop_launcher);
  auto deadline = Clock::now() + kStartLimit;
  while (accessibility_bus_address(bus).empty()) {
    if (Clock::now() > deadline || !launcher->process.running()) {
      return fail("the accessibility bus did not start: " + read_whole_file(folder + "/launcher.err"));
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return {};
}

AccessibleProgram::AccessibleProgram(std::string application_name)
    : application_name_(std::move(application_name)) {}

std::vector<AccessibleElement> AccessibleProgram::elements() const {
  std::vector<AccessibleElement> found;
  TreeReader tree;
  auto app = tree.application(application_name_);
  if (!app) return found;
  tree.walk(*app, 0, [&](const Node& node, int depth) {
    found.push_back(tree.read(node, depth));
    return false;
  });
  return found;
}

std::string AccessibleProgram::text() const {
  std::string all;
  for (const AccessibleElement& element : elements()) {
    const std::string& line = element.text.empty() ? element.name : element.text;
    if (!line.empty()) all += line + "\n";
  }
  return all;
}

// Rests the X pointer on the middle of the element; then runs `act` on the
// display, through the X server's test extension, as a person's mouse and
// keyboard do.
Result<void> with_pointer_on(const TreeReader& tree, const Node& element, const std::string& name,
                             const std::function<void(Display*)>& act) {
  GVariant* reply = call(tree.bus(), element, "org.a11y.atspi.Component", "GetExtents",
                         g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), G_VARIANT_TYPE("((iiii))"));
  if (reply == nullptr) return fail("\"" + name + "\" has no place on the screen");
  gint32 x = 0, y = 0, width = 0, height = 0;
  g_variant_get(reply, "((iiii))", &x, &y, &width, &height);
  g_variant_unref(reply);
  if (width <= 0 || height <= 0) return fail("\"" + name + "\" has no size on the screen");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the display");
  XTestFakeMotionEvent(display, -1, x + width / 2, y + height / 2, CurrentTime);
  // Without a window manager the keyboard stays with the window the program
  // last presented; a person's click or pointer would have moved it to the
  // window under the pointer, so the focus goes there first.
  Window root = 0, under = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned int buttons = 0;
  XSync(display, False);
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &under, &root_x, &root_y, &window_x, &window_y,
                    &buttons) &&
      under != None) {
    XSetInputFocus(display, under, RevertToParent, CurrentTime);
  }
  act(display);
  XSync(display, False);
  XCloseDisplay(display);
  return {};
}

Result<void> click_middle(const TreeReader& tree, const Node& element, const std::string& name) {
  return with_pointer_on(tree, element, name, [](Display* display) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  });
}

// Replaces the entry's whole text: through its editable text where it has
// one, else typed over it with the X keyboard (a click into it, Ctrl+A,
// the characters) as a person does.
Result<void> set_text(const TreeReader& tree, const Node& entry, const std::string& name, const std::string& text) {
  if (has(interfaces(tree.bus(), entry), "org.a11y.atspi.EditableText")) {
    if (!true_call(tree.bus(), entry, "org.a11y.atspi.EditableText", "SetTextContents",
                   g_variant_new("(s)", text.c_str()))) {
      return fail("filling \"" + name + "\" failed");
    }
    return {};
  }
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return fail("only printable ASCII is typed");
  }
  return with_pointer_on(tree, entry, name, [&](Display* display) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    auto tap = [&](KeySym symbol, bool control_held) {
      const KeyCode code = XKeysymToKeycode(display, symbol);
      // A character on the key's second level takes Shift.
      const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
      if (control_held) XTestFakeKeyEvent(display, control, True, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
      if (control_held) XTestFakeKeyEvent(display, control, False, CurrentTime);
    };
    tap(XK_a, true);
    // Printable ASCII characters are their own key symbols.
    for (char c : text) tap(static_cast<KeySym>(c), false);
  });
}

Result<void> AccessibleProgram::press(const std::string& name) const {
  TreeReader tree;
  auto control = tree.find(application_name_, name, "org.a11y.atspi.Component");
  if (!control) return fail("no control \"" + name + "\" can be pressed");
  // Brought into view first, as a person scrolls to it.
  true_call(tree.bus(), *control, "org.a11y.atspi.Component", "ScrollTo", g_variant_new("(u)", ATSPI_SCROLL_ANYWHERE));
  // A control without a named action of its own (a disclosure's summary, a
  // dialog's side bar entry) is clicked.
  std::string action = has(interfaces(tree.bus(), *control), "org.a11y.atspi.Action")
                           ? text_call(tree.bus(), *control, "org.a11y.atspi.Action", "GetName", g_variant_new("(i)", 0))
                           : "";
  if (action.empty()) return click_middle(tree, *control, name);
  if (!true_call(tree.bus(), *control, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0))) {
    return fail("pressing \"" + name + "\" failed");
  }
  return {};
}

// Typed keys travel from the X server through the program to its page,
// while a control's action goes to the page directly: a press right after
// the typing could overtake the last keys. So a fill ends once the entry
// reads back the whole text (a file dialog's entry may complete it), and
// fails when it does not (a lost key).
Result<void> typed_in(const TreeReader& tree, const Node& entry, const std::string& name, const std::string& text) {
  auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    auto read_began = Clock::now();
    if (own_text(tree.bus(), entry).starts_with(text)) return {};
    if (Clock::now() > deadline) return fail("\"" + name + "\" does not hold the text typed into it");
    rest_after(read_began);
  }
}

Result<void> AccessibleProgram::fill(const std::string& name, const std::string& text) const {
  TreeReader tree;
  auto entry = tree.find(application_name_, name, "org.a11y.atspi.Text");
  if (!entry || !has_state(states(tree.bus(), *entry), ATSPI_STATE_EDITABLE)) {
    return fail("no entry \"" + name + "\" can be filled");
  }
  if (auto set = set_text(tree, *entry, name, text); !set) return set;
  return typed_in(tree, *entry, name, text);
}

Result<void> AccessibleProgram::fill_following(const std::string& label, const std::string& text) const {
  TreeReader tree;
  auto app = tree.application(application_name_);
  if (!app) return fail("the program shows no window");
  bool passed = false;
  auto entry = tree.walk(*app, 0, [&](const Node& node, int) {
    if (!passed) {
      passed = tree.name(node) == label;
      return false;
    }
    // A hidden entry (a dialog's folder name popover) is not the one a
    // person fills.
    auto words = states(tree.bus(), node);
    return has_state(words, ATSPI_STATE_EDITABLE) && has_state(words, ATSPI_STATE_ENABLED) &&
           has_state(words, ATSPI_STATE_SHOWING);
  });
  if (!entry) return fail("no entry follows \"" + label + "\"");
  if (auto set = set_text(tree, *entry, label, text); !set) return set;
  return typed_in(tree, *entry, label, text);
}

Result<void> AccessibleProgram::type_keys(const std::string& window, const std::vector<std::string>& chord) const {
  TreeReader tree;
  auto target = tree.find(application_name_, window, "org.a11y.atspi.Component");
  if (!target) return fail("no window \"" + window + "\"");
  std::vector<KeySym> keys;
  for (const std::string& key : chord) {
    KeySym symbol = XStringToKeysym(key.c_str());
    if (symbol == NoSymbol) return fail("no key \"" + key + "\"");
    keys.push_back(symbol);
  }
  return with_pointer_on(tree, *target, window, [&](Display* display) {
    for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    }
  });
}

bool AccessibleProgram::wait_until(const std::function<bool(const std::string&)>& done,
                                   std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto read_began = Clock::now();
    if (done(text())) return true;
    if (Clock::now() > deadline) return false;
    rest_after(read_began);
  }
}

bool AccessibleProgram::wait_for_control(const std::string& name, std::chrono::milliseconds limit) const {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto read_began = Clock::now();
    if (TreeReader().find(application_name_, name, "org.a11y.atspi.Component")) return true;
    if (Clock::now() > deadline) return false;
    rest_after(read_began);
  }
}

}  // namespace tidewell::testing
