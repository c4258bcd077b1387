#pragma once
// The application's one window: an embedded web view that shows pages served
// from the program itself under one custom scheme, and a message channel
// from the page's script to native code. Nothing else reaches the page: any
// other navigation, new windows and permission requests are refused.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "platform/desktop/image.h"

namespace tidewell::platform {

// One file as the page receives it.
struct ServedFile {
  std::string content_type;
  std::string bytes;
};

// Answers one message of the page exactly once, from any thread.
using MessageReply = std::function<void(std::string json)>;

struct WindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<RgbaImage> icon;
  // The web view's own storage.
  std::filesystem::path data_folder;

  // Pages come from "<scheme>://localhost/<path>"; `serve` answers a path
  // ("/index.html") or nothing when no such file exists. Every file goes out
  // with `content_security_policy` as its policy header.
  std::string scheme;
  std::string start_path;
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
  std::string content_security_policy;

  // The page posts to window.webkit.messageHandlers.<message_handler>; each
  // message (as JSON text) reaches `on_message` on the main thread, only
  // while the view shows one of our own pages. The reply's JSON text
  // resolves the page's promise.
  std::string message_handler;
  std::function<void(std::string json, MessageReply reply)> on_message;
  // Told about each refused navigation or new window (for tests).
  std::function<void(const std::string& address)> on_refused;
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // Brings the window up and gives it the focus; the first show makes the
  // web view and loads the first page.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // A close request only hides the window.
};

// The window, hidden: nothing of it, nor of its web view, exists before its
// first show.
Result<std::unique_ptr<AppWindow>> create_app_window(WindowSettings settings);

}  // namespace tidewell::platform
