#include "platform/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/desktop/pixbuf.h"

namespace tidewell::platform {
namespace {

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TraySettings settings) : settings_(std::move(settings)) {}
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  Result<void> build() {
    // The tray host reads the picture from a file: "<id>.png" in the icon folder.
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

    indicator_ = app_indicator_new_with_path(settings_.id.c_str(), settings_.id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             settings_.icon_folder.c_str());
    app_indicator_set_title(indicator_, settings_.title.c_str());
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
    return {};
  }

 private:
  static void on_activate(GtkMenuItem* entry, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "tidewell-item"));
    if (id != nullptr && self->settings_.on_item) self->settings_.on_item(id);
  }

  TraySettings settings_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(TraySettings settings) {
  auto tray = std::make_unique<IndicatorTray>(std::move(settings));
  if (auto built = tray->build(); !built) return built.failure();
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace tidewell::platform
