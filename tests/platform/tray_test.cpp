// The tray item on a desktop of the test's own: a private session bus with a
// tray host stand-in.

#include "platform/desktop/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/desktop/main_loop.h"
#include "support/desktop/main_loop_until.h"
#include "support/desktop/private_display.h"
#include "support/desktop/tray_host.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::platform {
namespace {

using namespace std::chrono_literals;

// Holds every thread of GLib's shared pool (ten of them) until released, as
// other work in the program may, so that what the tray library runs there
// is held up too.
class BusyWorkerThreads {
 public:
  BusyWorkerThreads() {
    for (int i = 0; i < kPoolThreads; ++i) {
      GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
      g_task_set_task_data(task, this, nullptr);
      g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
        auto* self = static_cast<BusyWorkerThreads*>(data);
        std::unique_lock lock(self->mutex_);
        ++self->held_;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return self->released_; });
        --self->held_;
        self->changed_.notify_all();
      });
      g_object_unref(task);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ == kPoolThreads; });
  }
  ~BusyWorkerThreads() {
    std::unique_lock lock(mutex_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_ == 0; });
  }

 private:
  static constexpr int kPoolThreads = 10;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

TraySettings settings(const std::filesystem::path& icons) {
  RgbaImage icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
  return {"tidewell-tray-test", "Tray test", icon, icons, {{"quit", "Quit receiver"}}, {}};
}

TEST(Tray, RegistersWithTheTrayHostAlsoWhenGlibsWorkerThreadsAreBusyAtItsStart) {
  auto desktop = testing::use_private_desktop();
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  int argc = 0;
  char** argv = nullptr;
  ASSERT_TRUE(open_desktop(argc, argv).ok());
  auto host = testing::TrayHost::start(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(host.ok()) << host.error();
  testing::TempFolder icons;

  std::unique_ptr<Tray> tray;
  {
    BusyWorkerThreads busy;
    auto made = create_tray(settings(icons.path()));
    ASSERT_TRUE(made.ok()) << made.error();
    tray = std::move(*made);
    // The library's bus lookups wait for a free worker thread while the
    // main loop runs.
    testing::main_loop_until([] { return false; }, 500ms);
  }
  ASSERT_TRUE(testing::main_loop_until([&] { return (*host)->wait_for_item(0ms).has_value(); }));
  // The tray host reads the menu while this thread's loop answers it.
  auto reading = std::async(std::launch::async, [&] { return (*host)->menu(*(*host)->wait_for_item(0ms)); });
  ASSERT_TRUE(testing::main_loop_until([&] { return reading.wait_for(0ms) == std::future_status::ready; }));
  auto menu = reading.get();
  ASSERT_TRUE(menu.ok()) << menu.error();
  ASSERT_EQ(menu->size(), 1u);
  EXPECT_EQ((*menu)[0].label, "Quit receiver");
}

}  // namespace
}  // namespace tidewell::platform
