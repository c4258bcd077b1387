/*
 * Translates the configuration into the platform's window settings: size and icon, the page served
 * from the embedded assets under the configured scheme, and a message handler that owns the
 * command bodies and the task starter.
 */
#include "app/main_window.h"

#include "app/page_bridge.h"

namespace tidewell::app {

platform::WindowSettings main_window_settings(const AppConfiguration& configuration,
                                              const std::filesystem::path& web_data_folder, CommandBodies bodies,
                                              TaskStarter start_task) {
  const MainWindowSettings& entry = configuration.main_window_settings;
  platform::WindowSettings window;
  window.title = entry.title;
  window.width = entry.width;
  window.height = entry.height;
  window.min_width = entry.min_width;
  window.min_height = entry.min_height;
  window.icon = configuration.default_window_icon;
  window.data_folder = web_data_folder;
  window.scheme = configuration.permissions.scheme;
  // Page files are keyed with a leading slash, e.g. "/index.html", so the start path needs one to
  // be found.
  window.start_path = "/" + std::string(entry.page);
  // Captures the assets pointer as it stands, so page_assets must be set, as build_context does,
  // and the assets must outlive the window; an unknown path serves nothing.
  window.serve = [assets = configuration.page_assets](std::string_view path) -> std::optional<platform::ServedFile> {
    const PageFile* file = find_page_file(*assets, path);
    if (file == nullptr) return std::nullopt;
    return platform::ServedFile{std::string(file->content_type), std::string(file->bytes)};
  };
  window.content_security_policy = served_page_policy(configuration);
  window.message_handler = configuration.permissions.message_handler;
  window.on_message = [bodies = std::move(bodies), start_task = std::move(start_task)](std::string json,
                                                                                      platform::MessageReply reply) {
    answer_page_message(json, std::move(reply), bodies, start_task);
  };
  return window;
}

}  // namespace tidewell::app
