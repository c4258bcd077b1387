#include "platform/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>

#include "platform/linux/desktop/pixbuf.h"

namespace tidewell::platform {
namespace {

// The tray host's registry on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Fresh items tried while a tray host is present and none registered.
constexpr int kMostItems = 3;

// libayatana-appindicator asks for the session bus and watches for the tray
// host at the same time, each answer arriving through GLib's shared worker
// threads. When the host's answer comes first (those threads are busy while
// the program starts), the library has no bus yet for its host proxy and the
// item never registers. So the tray watches the host too: present, with no
// item registered after `register_wait`, a fresh item takes the old one's place.
class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TraySettings settings) : settings_(std::move(settings)) {}
  ~IndicatorTray() override {
    if (check_ != 0) g_source_remove(check_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    drop_indicator();
  }

  Result<void> build() {
    // The tray host reads the picture from a file: "<id>.png" in the icon folder.
    // The folder may not exist yet: the web view, which makes its own data
    // folder, comes only with the window's first show.
    if (g_mkdir_with_parents(settings_.icon_folder.c_str(), 0700) != 0) {
      return fail("cannot make the tray icon's folder: " + std::string(g_strerror(errno)));
    }
    GdkPixbuf* icon = pixbuf_of(settings_.icon);
    const std::string file = (settings_.icon_folder / (settings_.id + ".png")).string();
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
    g_object_unref(icon);
    if (!saved) {
      std::string why = std::string("cannot write the tray icon: ") + error->message;
      g_error_free(error);
      return fail(why);
    }
    make_indicator();
    watch_ =
        g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                         &IndicatorTray::on_host_appeared, &IndicatorTray::on_host_vanished, this, nullptr);
    return {};
  }

 private:
  void make_indicator() {
    drop_indicator();
    ++items_made_;
    registered_ = false;
    indicator_ =
        app_indicator_new_with_path(settings_.id.c_str(), settings_.id.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, settings_.icon_folder.c_str());
    app_indicator_set_title(indicator_, settings_.title.c_str());
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(&IndicatorTray::on_connection_changed), this);
    GtkWidget* menu = gtk_menu_new();
    for (const TrayItem& item : settings_.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(entry), "tidewell-item", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&IndicatorTray::on_activate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  // Takes the item off the bus now: a lost host lookup keeps a reference to
  // it that is never given back. The library's dispose releases the menu
  // server without forgetting it, so the server goes first, by its property.
  void drop_indicator() {
    if (indicator_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_set(indicator_, "dbus-menu-server", nullptr, nullptr);
    g_object_run_dispose(G_OBJECT(indicator_));
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }

  void check_later() {
    if (check_ != 0 || registered_ || !host_present_ || items_made_ >= kMostItems) return;
    check_ =
        g_timeout_add(static_cast<guint>(settings_.register_wait.count()), &IndicatorTray::on_check, this);
  }

  static gboolean on_check(gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    self->check_ = 0;
    if (!self->registered_ && self->host_present_) {
      self->make_indicator();
      self->check_later();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    self->host_present_ = true;
    self->check_later();
  }

  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    self->host_present_ = false;
    self->registered_ = false;
    if (self->check_ != 0) g_source_remove(self->check_);
    self->check_ = 0;
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    self->registered_ = connected;
    if (connected) self->items_made_ = 1;
    if (!connected) self->check_later();
  }

  static void on_activate(GtkMenuItem* entry, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tidewell-item"));
    if (id != nullptr && self->settings_.on_item) self->settings_.on_item(id);
  }

  TraySettings settings_;
  AppIndicator* indicator_ = nullptr;
  guint watch_ = 0;
  guint check_ = 0;
  bool host_present_ = false;
  bool registered_ = false;
  int items_made_ = 0;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(TraySettings settings) {
  auto tray = std::make_unique<IndicatorTray>(std::move(settings));
  if (auto built = tray->build(); !built) return built.failure();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace tidewell::platform
