/*
 * Runs a StatusNotifierWatcher on a session bus for tests. start opens a client connection for the
 * test's own calls, then starts a thread whose serve opens a second connection on a private main
 * context, exports the watcher object and asks for its well-known name, while start blocks until
 * the name is acquired or lost. Registrations arrive on that thread and are appended to items
 * under the mutex, which wakes wait_for_item. The other methods run on the caller's thread and
 * make blocking calls over the client connection to read item properties, fetch a menu layout over
 * com.canonical.dbusmenu and send click events.
 */
#include "support/desktop/tray_host.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tidewell::testing {
namespace {

// Introspection data for the exported object; serve registers only its first interface, and
// on_call and on_property answer what it declares.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Timeout in milliseconds for every blocking call made through State::call.
constexpr int kCallMs = 10000;

// Turns a GError into its message and frees it; a null error gives "unknown error", so callers can
// pass whatever GLib left there.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// Everything the serving thread and the test thread share. The context and loop exist from
// construction on, so serve can push the context before anything on its thread uses it.
struct TrayHost::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* serving = nullptr;  // used on the thread only
  GDBusConnection* client = nullptr;   // used by the test
  // Ids returned by object registration and name ownership, used only by serve to undo both once
  // the loop ends.
  guint registration = 0;
  guint owner = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  // items, owned and lost are read and written only under mutex, and changed is notified after
  // each change.
  std::vector<TrayItemAddress> items;
  bool owned = false;
  bool lost = false;

  // The thread is joined before anything is released, because serve still runs on context and loop
  // until it returns. When start failed to connect, no thread exists and client is null, so only
  // the unrefs run.
  ~State() {
    if (thread.joinable()) {
      g_main_loop_quit(loop);
      thread.join();
    }
    if (client != nullptr) {
      g_dbus_connection_close_sync(client, nullptr, nullptr);
      g_object_unref(client);
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Both declared methods take one string, read in place with "&s". Only
  // RegisterStatusNotifierItem records anything. An argument starting with '/' is an object path
  // on the caller's unique name, so sender ":1.42" registering "/Item/1" gives {":1.42",
  // "/Item/1"}; any other argument is a bus name with the default path, so "org.test.Item" gives
  // {"org.test.Item", "/StatusNotifierItem"}.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      TrayItemAddress item = service[0] == '/' ? TrayItemAddress{sender, service}
                                               : TrayItemAddress{service, "/StatusNotifierItem"};
      {
        std::lock_guard lock(self->mutex);
        self->items.push_back(item);
      }
      // Notified after the lock is released, so a waiter in wait_for_item can take it at once.
      self->changed.notify_all();
      // The signal carries bus name and path joined, the same text on_property lists.
      g_dbus_connection_emit_signal(self->serving, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.bus_name + item.object_path).c_str()), nullptr);
    }
    // Neither method has out arguments, so every call gets an empty reply,
    // RegisterStatusNotifierHost included.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Two properties have fixed values; any other name, which can only be
  // RegisteredStatusNotifierItems, gets every recorded item as bus name plus path, built under the
  // mutex like every other access to items.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    for (const auto& item : self->items) {
      g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
    }
    return g_variant_builder_end(&builder);
  }

  // Called from this context's loop once the name is owned; start waits for this or on_lost.
  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard lock(self->mutex);
      self->owned = true;
    }
    self->changed.notify_all();
  }

  static void on_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      std::lock_guard lock(self->mutex);
      self->lost = true;
    }
    self->changed.notify_all();
  }

  // Runs on the serving thread. The context is pushed as thread default first, so the connection,
  // the object and the name ownership all dispatch their callbacks on this loop.
  void serve(const std::string& address) {
    g_main_context_push_thread_default(context);
    serving = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (serving != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&State::on_call, &State::on_property, nullptr, {}};
      // The interface info can be released right after, as the registration keeps its own
      // reference to it.
      registration = g_dbus_connection_register_object(serving, "/StatusNotifierWatcher", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      owner = g_bus_own_name_on_connection(serving, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &State::on_acquired, &State::on_lost, this, nullptr);
    } else {
      // Without a connection, marking the name lost lets start stop waiting at once instead of
      // after its 30 seconds.
      on_lost(nullptr, nullptr, this);
    }
    // Blocks until ~State quits the loop; then the name, the object and the connection are
    // released in reverse order of setup.
    g_main_loop_run(loop);
    if (serving != nullptr) {
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(serving, registration);
      g_dbus_connection_close_sync(serving, nullptr, nullptr);
      g_object_unref(serving);
    }
    // Let queued clean-ups of this context run before it goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }

  // A blocking call over the client connection on the caller's thread. NO_AUTO_START makes a call
  // to a name without owner fail instead of starting a service. A failure reads like "Get:
  // <message>"; on success the caller owns the reply and must unref it.
  Result<GVariant*> call(const TrayItemAddress& item, const char* interface, const char* method,
                         GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(client, item.bus_name.c_str(), item.object_path.c_str(), interface,
                                                  method, parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kCallMs, nullptr, &error);
    if (reply == nullptr) return fail(std::string(method) + ": " + take_error(error));
    return reply;
  }

  // Reads the item's Menu property; any failed call gives nullopt, which menu and click report as
  // "the item has no menu".
  std::optional<std::string> menu_path(const TrayItemAddress& item) {
    auto reply = call(item, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(*reply);
    return path;
  }
};

TrayHost::TrayHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
TrayHost::~TrayHost() = default;

// The client connection is made before the thread starts, so a failure there returns with no
// thread to stop. On any failure the local state is destroyed on return, which quits and joins the
// serving thread.
Result<std::unique_ptr<TrayHost>> TrayHost::start(const std::string& bus_address) {
  auto state = std::make_unique<State>();
  GError* error = nullptr;
  state->client = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (state->client == nullptr) return fail("cannot connect to the session bus: " + take_error(error));
  // The raw pointer stays valid after the unique_ptr moves into TrayHost, since moving it does not
  // move the State.
  State* raw = state.get();
  state->thread = std::thread([raw, bus_address] { raw->serve(bus_address); });
  std::unique_lock lock(state->mutex);
  // The predicate also covers callbacks that ran before the wait began. After 30 seconds with
  // neither flag set, owned is still false and start fails the same way.
  state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->owned || state->lost; });
  if (!state->owned) {
    lock.unlock();
    return fail("cannot own org.kde.StatusNotifierWatcher");
  }
  lock.unlock();
  return std::unique_ptr<TrayHost>(new TrayHost(std::move(state)));
}

// number counts from 1: number 2 waits until two items are recorded and returns a copy of
// items[1], taken while the lock is held.
std::optional<TrayItemAddress> TrayHost::wait_for_item(std::chrono::milliseconds limit, std::size_t number) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->items.size() >= number; })) return std::nullopt;
  return state_->items[number - 1];
}

// Asks the bus daemon through NameHasOwner; a failed call counts as not alive.
bool TrayHost::alive(const TrayItemAddress& item) {
  auto reply = state_->call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", item.bus_name.c_str()), G_VARIANT_TYPE("(b)"));
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(*reply, "(b)", &owned);
  g_variant_unref(*reply);
  return owned;
}

// A string or object-path value comes back as its text, any other type as an empty string; only a
// failed call gives nullopt, so a missing property differs from a non-text one.
std::optional<std::string> TrayHost::item_property(const TrayItemAddress& item, const std::string& name) {
  auto reply = state_->call(item, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                         ? g_variant_get_string(value, nullptr)
                         : "";
  g_variant_unref(value);
  g_variant_unref(*reply);
  return text;
}

// Asks for the layout from the root (id 0) with depth -1 and no property filter. In the
// (u(ia{sv}av)) reply, child 1 is the root node and its child 2 the array of its children, each
// boxed in a variant. Only this top level is read: an entry without "label" keeps an empty label,
// and one without "enabled" stays enabled.
Result<std::vector<TrayMenuEntry>> TrayHost::menu(const TrayItemAddress& item) {
  auto path = state_->menu_path(item);
  if (!path) return fail("the item has no menu");
  const gchar* no_properties[] = {nullptr};
  auto reply = state_->call({item.bus_name, *path}, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, no_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return reply.failure();
  std::vector<TrayMenuEntry> entries;
  GVariant* layout = g_variant_get_child_value(*reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuEntry entry;
    GVariant* properties = nullptr;
    // Passing nullptr for the av skips each entry's own children.
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
    entries.push_back(entry);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(*reply);
  return entries;
}

// Sends a "clicked" event for entry id with int32 0 as data and timestamp 0; a null reply type
// accepts whatever the item returns.
Result<void> TrayHost::click(const TrayItemAddress& item, int id) {
  auto path = state_->menu_path(item);
  if (!path) return fail("the item has no menu");
  auto reply = state_->call({item.bus_name, *path}, "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!reply) return reply.failure();
  g_variant_unref(*reply);
  return {};
}

}  // namespace tidewell::testing
