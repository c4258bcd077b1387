/*
 * Each update test gets a fresh app folder holding an old shell script with mode 0751, the new
 * program bytes read from TIDEWELL_NEW_PROGRAM, a shared receiver state whose save step always
 * succeeds, and an UpdateContext built from these. Tests serve a release through offer, change the
 * shared state through change_state and read it back through status and installing, each under the
 * state's mutex. Each task the context launches starts at once on its own jthread. join_tasks,
 * which the destructor also runs, waits for them before any member is destroyed.
 */
#pragma once
// An update context against the loopback test service: real key pairs, a
// stand-in program file in a temporary folder, a restart that only counts,
// and command tasks on threads the fixture joins.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "failing_file_ops.h"
#include "minisign_keys.h"
#include "support/test_service/test_service.h"
#include "temp_folder.h"
#include "updates/update_context.h"
#include "updates/update_status.h"
#include "worker/shared.h"

namespace tidewell::updates {

namespace fs = std::filesystem;
using testing::folder_entries;

inline constexpr const char* kManifestPath = "/receiver-updates/latest.json";
inline constexpr const char* kPackagePath = "/receiver-updates/tidewell-receiver-0.1.11";

// Includes the setuid, setgid and sticky bits. A path that stat cannot read yields 0, because st
// starts zeroed.
inline unsigned file_mode(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A manifest offering `version` for this computer at `url`.
inline std::string manifest_json(const std::string& version, const std::string& url,
                                 const std::string& signature) {
  // Offers the package only under linux-x86_64, with fixed notes and a fixed publication time.
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2030-01-02T03:04:05Z","platforms":{)" +
         R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture() {
    fs::create_directories(app_folder());
    testing::write_whole_file(program(), old_program);
    // Mode 0751 is what the installation tests expect the replaced program to keep.
    fs::permissions(program(), static_cast<fs::perms>(0751));
    new_program = testing::read_whole_file(TIDEWELL_NEW_PROGRAM);

    worker::ReceiverState state = worker::make_receiver_state(model::default_persisted());
    // Scanning agents would hold an installation back, so the fixture starts from a state the
    // install gate counts as idle.
    state.view.scanning_agents = false;
    // The save callback ignores its arguments and reports success.
    shared.emplace(temp / "receiver.json", std::move(state),
                   [](const fs::path&, const model::Persisted&) { return Result<void>(); });
    // The restart only counts calls. The launcher wraps each task in a jthread, so the task starts
    // as soon as it is queued.
    context.emplace(UpdateContext{*shared, service_state, shutdown, settings(), program(), files,
                                  [this] { ++restarts; },
                                  [this](std::function<void()> task) {
                                    std::lock_guard lock(tasks_mutex);
                                    tasks.emplace_back(std::move(task));
                                  }});
  }

  ~UpdateFixture() override { join_tasks(); }

  // The threads are taken out under the lock and joined outside it when `started` is cleared, so a
  // task that queues another task does not block on tasks_mutex.
  void join_tasks() {
    std::vector<std::jthread> started;
    {
      std::lock_guard lock(tasks_mutex);
      started.swap(tasks);
    }
    started.clear();
  }

  UpdateSettings settings() const {
    UpdateSettings s;
    // Trusts the test service's own CA and its loopback port, and verifies packages with this
    // fixture's key.
    s.origin = {"127.0.0.1", static_cast<std::uint16_t>(service.port())};
    s.ca_pem = service.ca_pem();
    s.public_key = key.public_key();
    return s;
  }

  // Points the context at another port of the loopback host.
  void settings_origin_port(std::uint16_t port) { context->settings.origin.port = port; }

  fs::path app_folder() const { return temp / "app"; }
  fs::path program() const { return app_folder() / "tidewell-receiver"; }
  std::string package_url() const { return service.root() + kPackagePath; }

  // Serves a manifest offering `version` with `signature`, and `package`.
  void offer(const std::string& package, const std::string& signature,
             const std::string& version = "0.1.11") {
    serve_manifest(manifest_json(version, package_url(), signature));
    // The package is served as application/octet-stream.
    serve_package(testing::Reply::json(200, package).with_header("Content-Type", "application/octet-stream"));
  }
  void serve_manifest(const std::string& text) {
    service.handle("GET", kManifestPath,
                   [text](const testing::Request&) { return testing::Reply::json(200, text); });
  }
  void serve_package(testing::Reply reply) {
    service.handle("GET", kPackagePath, [reply](const testing::Request&) { return reply; });
  }

  template <class Change>
  void change_state(Change change) {
    std::lock_guard lock(shared->mutex);
    change(shared->state);
  }
  model::UpdateStatus status() {
    std::lock_guard lock(shared->mutex);
    return shared->state.view.update;
  }
  bool installing() {
    std::lock_guard lock(shared->mutex);
    return shared->state.update_installing;
  }

  testing::TempFolder temp;
  testing::TestService service;
  MinisignKey key;
  const std::string old_program = "#!/bin/sh\necho the old receiver\n";
  std::string new_program;
  testing::FailingFileOps files;
  // Optional so the constructor body can build it after the temporary folder exists.
  std::optional<worker::Shared> shared;
  Service service_state;
  kit::Shutdown shutdown;
  std::atomic<int> restarts = 0;
  std::mutex tasks_mutex;
  std::vector<std::jthread> tasks;
  // Declared last, so it is destroyed before the state and service it refers to.
  std::optional<UpdateContext> context;
};

}  // namespace tidewell::updates
