#pragma once
// The receiver's constant configuration: who it is, its one window, the
// policy its page runs under, where its folders lie, the updater's settings
// and the page itself. Built once at start and only read afterwards.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/page_assets.h"
#include "kit/result.h"
#include "model/json.h"
#include "platform/desktop/image.h"

namespace tidewell::app {

struct MainWindowSettings {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Tidewell Receiver";
  int width = 640;
  int height = 780;
  int min_width = 480;
  int min_height = 560;
};

enum class FolderKind { configuration, data, local_data, cache, log };

// Each entry is a folder of its own ("$DATA/..." or an absolute path);
// an absent entry takes the kind's default under the identifier.
struct AppFolders {
  std::optional<std::string> configuration;
  std::optional<std::string> data = "$DATA/com.tidewell.receiver";
  std::optional<std::string> local_data;
  std::optional<std::string> cache;
  std::optional<std::string> log;
};

struct PackageInformation {
  std::string_view name = "Tidewell Receiver";
  std::string_view version = "0.1.10";
  std::string_view authors = "";
  std::string_view description = "A small paired task receiver for Tidewell";
  std::string_view package_name = "tidewell-receiver";
};

// Which page may reach the receiver's commands: only the program's own,
// served under its scheme. No built-in desktop command is open to the page.
struct PagePermissions {
  std::string_view scheme = "tidewell";
  std::string_view message_handler = "tidewell";
};

inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost; "
    "style-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
inline constexpr std::string_view kDevelopmentPagePolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420; "
    "img-src 'self' asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct AppConfiguration {
  std::string_view product_name = "Tidewell Receiver";
  std::string_view version = "0.1.10";
  std::string_view identifier = "com.brenvik.tidewell.reciever";
  MainWindowSettings main_window_settings;
  std::string_view page_policy = kPagePolicy;
  std::string_view development_page_policy = kDevelopmentPagePolicy;
  std::string_view development_address = "http://127.0.0.1:1420/";
  AppFolders app_folders;
  std::array<std::string_view, 4> bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns",
                                                  "icons/icon.ico"};
  model::JsonValue updater_settings;
  PackageInformation package_information;
  std::optional<platform::RgbaImage> default_window_icon;
  const PageAssets* page_assets = nullptr;
  PagePermissions permissions;
};

// Builds the configuration around the page. Fails only when one of its
// constants does not parse.
Result<AppConfiguration> build_context(const PageAssets& assets);

// The user's base folders: roaming settings ("$DATA") and local data.
struct BaseFolders {
  std::filesystem::path roaming;
  std::filesystem::path local;
};

// Where a folder kind lies for this configuration.
Result<std::filesystem::path> resolve_folder(const AppConfiguration& configuration, FolderKind kind,
                                             const BaseFolders& bases);

// The policy header of every served file: the page policy with the page's
// script hashes added to its script sources.
std::string served_page_policy(const AppConfiguration& configuration);

}  // namespace tidewell::app
