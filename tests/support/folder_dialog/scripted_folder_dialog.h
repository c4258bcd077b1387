#pragma once
// A folder or file dialog that answers what the test scripted, records the titles
// it was shown with and, when asked to, stays open until the test closes it.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_dialog.h"

namespace tidewell::testing {

class ScriptedFolderDialog final : public platform::FolderDialog {
 public:
  using Kind = platform::FolderChoice::Kind;

  // The next answer: a chosen folder, or another kind.
  void answer(std::string path) { answer_ = {Kind::chosen, std::move(path)}; }
  void answer(Kind kind) { answer_ = {kind, {}}; }
  // The next dialog stays open until `close` is called.
  void hold_open() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Blocks (in real time) until a held dialog is open.
  void wait_until_open() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  void close() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  platform::FolderChoice choose_folder(const std::string& title) override { return show(title); }
  platform::FolderChoice choose_file(const std::string& title) override { return show(title); }

  std::vector<std::string> titles;

 private:
  platform::FolderChoice show(const std::string& title) {
    std::unique_lock lock(mutex_);
    titles.push_back(title);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    open_ = false;
    return answer_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  platform::FolderChoice answer_;
  bool held_ = false;
  bool open_ = false;
};

}  // namespace tidewell::testing
