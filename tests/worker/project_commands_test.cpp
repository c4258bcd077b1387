/*
 * Tests the project commands scan_projects, choose_project_folder and queue_catalog_sync. Each
 * runs against the shared receiver state, refuses in a fixed order when another activity is under
 * way or the input is invalid, and otherwise keeps its outcome in last_scan_result or queues a
 * catalog upload saved to disk. HeldScan blocks the scan function so the test clock can push a
 * scan past its limit and show that the scan permit stays taken until the scan really returns. A
 * scripted folder dialog gives the chooser its answers, and CatalogShareTest seeds a scan result
 * whose second project lies in a configured workspace.
 */
#include "worker/project_commands.h"

#include <gtest/gtest.h>

#include <tuple>

#include "model/connection.h"
#include "model/uuid.h"
#include "project_discovery/project_candidate.h"
#include "project_discovery/project_scan.h"
#include "scripted_folder_dialog.h"
#include "worker_fixture.h"

namespace tidewell::worker {
namespace {

namespace fs = std::filesystem;
namespace pd = project_discovery;
using namespace std::chrono_literals;
using testing::ScriptedFolderDialog;

// The refusal sentence for any other activity under way.
constexpr const char* kBusy = "Wait for the current scan, task, connection request, or result delivery to finish.";
constexpr const char* kUpdating = "An application update is installing. Wait for the receiver to restart.";

// Creates an empty file, making its parent folders first.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::write_whole_file(path, "");
}

// A candidate made up for sharing tests; its folder need not exist.
model::ProjectCandidate made_up(int n, std::string path = "") {
  // The default path is /src/pN; the id comes from project_id of the path, so equal paths give
  // equal ids.
  if (path.empty()) path = "/src/p" + std::to_string(n);
  return {pd::project_id(path), "p" + std::to_string(n), path, "folder", "Project marker: .git"};
}

// A scan that holds until the test lets it go, and tells what it saw.
class HeldScan {
 public:
  pd::ScanFunction function() {
    // Records that it started, blocks until released, and reads the cancel flag only once let go,
    // so cancelled() tells whether the caller asked it to stop in the meantime.
    return [this](const pd::ScanRequest&, const std::atomic<bool>& cancel) {
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      cancelled_ = cancel.load();
      return model::ProjectScanResult{};
    };
  }
  void wait_until_started() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  // Lets the scan return and waits until its permit is free again.
  bool release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    // Polls every 1 ms, up to 30000 times, about 30 s, until ScanPermit::try_take succeeds, which
    // shows the returning scan gave the permit back.
    for (int i = 0; i < 30000; ++i) {
      if (pd::ScanPermit::try_take()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  bool cancelled_ = false;
};

class ProjectCommandsTest : public WorkerFixture {
 protected:
  void SetUp() override { build(paired_state()); }

  Result<model::ProjectScanResult> scan(std::vector<fs::path> roots, bool include_recent = false) {
    return scan_projects(*shared, scans, clock, std::move(roots), include_recent);
  }
  Result<std::optional<model::ProjectCandidate>> choose() {
    return choose_project_folder(*shared, scans, clock, dialog);
  }
  template <class Change>
  void change(Change change) {
    // Changes the state directly under the shared mutex, without saving it to disk.
    std::lock_guard<std::mutex> guard(shared->mutex);
    change(shared->state);
  }
  bool scanning() {
    return with_state([](ReceiverState& s) { return s.view.scanning_projects; });
  }

  ScriptedFolderDialog dialog;
};

TEST_F(ProjectCommandsTest, ScanRefusalsComeInTheirOrderAndChangeNothing) {
  const fs::path root = temp.path();
  change([](ReceiverState& s) {
    s.busy = true;
    // A previous result is kept so the test can show that refusals leave it alone.
    s.last_scan_result = model::ProjectScanResult{{made_up(1)}, {}, false};
  });
  // Six roots exceed five, and a relative root fails the same check; both come before the update
  // and busy checks.
  EXPECT_EQ(scan({root, root, root, root, root, root}).error(), "Choose up to five absolute local scan folders.");
  EXPECT_EQ(scan({"relative"}).error(), "Choose up to five absolute local scan folders.");
  change([](ReceiverState& s) { s.update_installing = true; });
  // An installing update is reported before the busy flag.
  EXPECT_EQ(scan({root}).error(), kUpdating);
  change([](ReceiverState& s) { s.update_installing = false; });
  EXPECT_EQ(scan({root}).error(), kBusy);
  for (auto busy_by : std::vector<std::function<void(ReceiverState&)>>{
           [](ReceiverState& s) { s.view.scanning_agents = true; },
           [](ReceiverState& s) { s.view.loading_connection = true; },
           [](ReceiverState& s) { s.persisted.pending_claim = "claim-1"; },
           [](ReceiverState& s) { s.persisted.receipt = model::Receipt{"t1", "c1"}; },
       }) {
    // Each case starts from a fresh state made from the persisted part, with exactly one busy
    // condition set.
    change([](ReceiverState& s) { s = make_receiver_state(s.persisted); });
    change([&](ReceiverState& s) {
      s.view.scanning_agents = false;
      s.view.loading_connection = false;
      s.last_scan_result = model::ProjectScanResult{{made_up(1)}, {}, false};
      busy_by(s);
    });
    EXPECT_EQ(scan({root}).error(), kBusy);
  }
  change([](ReceiverState& s) {
    s.view.scanning_agents = false;
    s.persisted.receipt.reset();
    s.persisted.pending_claim.reset();
    s.persisted.config.workspaces.clear();
  });
  // With no roots, no recent workspaces and no task folders there is nothing to scan.
  EXPECT_EQ(scan({}).error(), "Choose a folder to scan, or explicitly include recent editor workspaces.");
  with_state([](ReceiverState& s) {
    // None of the refusals started a scan or touched the kept result.
    EXPECT_FALSE(s.view.scanning_projects);
    ASSERT_TRUE(s.last_scan_result);
    EXPECT_EQ(s.last_scan_result->projects.size(), 1u);
  });
}

TEST_F(ProjectCommandsTest, AScanAnswersItsResultAndKeepsIt) {
  touch(temp / "src/api/package.json");
  auto result = scan({temp / "src"});
  ASSERT_TRUE(result) << result.error();
  const std::string api = (temp / "src/api").native();
  // The result lists the found folder with its marker reason and then the configured shop task
  // folder, with ids from project_id.
  EXPECT_EQ(pd::scan_result_json(*result),
            R"({"projects":[{"id":")" + pd::project_id(api) + R"(","name":"api","path":")" + api +
                R"(","source":"folder","reason":"Project marker: package.json"},{"id":")" +
                pd::project_id((temp / "shop").native()) + R"(","name":"shop","path":")" + (temp / "shop").native() +
                R"(","source":"configured","reason":"Already enabled as a task folder"}],"warnings":[],"truncated":false})");
  with_state([&](ReceiverState& s) {
    EXPECT_EQ(s.last_scan_result, *result);
    EXPECT_FALSE(s.view.scanning_projects);
  });

  // Task folders alone are enough to scan.
  result = scan({});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->projects.size(), 1u);
  EXPECT_EQ(result->projects[0].source, "configured");
}

TEST_F(ProjectCommandsTest, AScanPastItsLimitKeepsThePermitUntilItReturns) {
  HeldScan held;
  scans.scan = held.function();
  std::optional<Result<model::ProjectScanResult>> first;
  // The scan runs on its own thread because it blocks until released.
  std::thread waiting([&] { first = scan({temp.path()}); });
  held.wait_until_started();
  // Waits until the command sleeps on the test clock before moving time on.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  EXPECT_TRUE(scanning());
  // Fifteen seconds reach the scan's limit, so the command returns a timeout while the scan
  // function is still blocked.
  clock.advance(15s);
  waiting.join();
  ASSERT_FALSE(*first);
  EXPECT_EQ(first->error(), "The local scan did not finish in time. Try a smaller folder.");
  with_state([](ReceiverState& s) {
    // A timed-out scan keeps no result and clears the scanning flag.
    EXPECT_FALSE(s.last_scan_result);
    EXPECT_FALSE(s.view.scanning_projects);
  });

  // The first scan still walks: a new scan or folder choice must wait.
  const char* finishing = "A previous folder scan is still finishing. Try again shortly.";
  // While the permit is still held, a new scan and a folder choice are both refused with the
  // finishing sentence.
  EXPECT_EQ(scan({temp.path()}).error(), finishing);
  dialog.answer((temp / "shop").native());
  EXPECT_EQ(choose().error(), finishing);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.last_scan_result);
    EXPECT_FALSE(s.view.scanning_projects);
  });

  // Once released, the scan sees that it was cancelled, and afterwards a standard scan succeeds.
  ASSERT_TRUE(held.release());
  EXPECT_TRUE(held.cancelled());
  scans.scan = pd::standard_scan;
  EXPECT_TRUE(scan({temp.path()}));
}

class CatalogShareTest : public ProjectCommandsTest {
 protected:
  void SetUp() override {
    model::Persisted state = paired_state();
    // The shop workspace path ends in a slash yet still matches the second candidate's path.
    state.config.workspaces = {{"other", "Other", temp / "other"}, {"shop", "Shop", temp.path().native() + "/shop/"}};
    build(state);
    change([&](ReceiverState& s) {
      // Project 2 lies in the shop task folder, so sharing it gives workspace id shop.
      s.last_scan_result = model::ProjectScanResult{{made_up(1), made_up(2, (temp / "shop").native())}, {}, false};
    });
  }
  // Ids of the seeded candidates, counting from 1.
  std::string id(int n) {
    return with_state([&](ReceiverState& s) { return s.last_scan_result->projects[n - 1].id; });
  }
  Result<void> share(std::vector<std::string> ids) { return queue_catalog_sync(*shared, ids); }
};

TEST_F(CatalogShareTest, SharingRefusalsComeInTheirOrderAndChangeNothing) {
  auto upper = id(1);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  // 101 copies of one id, one more than the limit of 100.
  std::vector<std::string> too_many(101, id(1));
  const std::string scan_first = "Run a local scan and select projects from its current results before sharing.";
  // Each refusal answers its sentence and leaves the state in memory and on disk as it was.
  auto refused = [&](const std::vector<std::string>& ids, const std::string& sentence) {
    // Snapshots memory and disk before the call, so the refusal can be shown to change neither.
    const auto [persisted, view, scan] =
        with_state([](ReceiverState& s) { return std::tuple(s.persisted, s.view, s.last_scan_result); });
    const model::Persisted disk = on_disk();
    auto shared_ids = share(ids);
    ASSERT_FALSE(shared_ids) << sentence;
    EXPECT_EQ(shared_ids.error(), sentence);
    with_state([&](ReceiverState& s) {
      EXPECT_EQ(s.persisted, persisted) << sentence;
      EXPECT_EQ(s.view, view) << sentence;
      EXPECT_EQ(s.last_scan_result, scan) << sentence;
    });
    EXPECT_EQ(on_disk(), disk) << sentence;
  };

  // Anything under way refuses a selection first, before the pairing is looked at.
  change([](ReceiverState& s) { s.credential_token.reset(); });
  change([](ReceiverState& s) { s.busy = true; });
  refused({id(1)}, kBusy);
  change([](ReceiverState& s) {
    s.busy = false;
    s.view.scanning_projects = true;
  });
  refused({id(1)}, kBusy);
  change([](ReceiverState& s) {
    s.view.scanning_projects = false;
    s.persisted.receipt = model::Receipt{"t1", "c1"};
  });
  refused({id(1)}, kBusy);
  change([](ReceiverState& s) { s.persisted.receipt.reset(); });
  change([](ReceiverState& s) { s.update_installing = true; });
  refused({id(1)}, kUpdating);
  change([](ReceiverState& s) { s.update_installing = false; });

  // The pairing is checked before the count.
  refused(too_many, "Pair this receiver before sharing project metadata.");
  change([](ReceiverState& s) { s.credential_token = "token-1"; });
  refused(too_many, "Select at most 100 projects to share.");
  // Ids must be UUIDs; 36 'g' characters have the right length but are not hex.
  refused({id(1), "not-a-uuid"}, "Select projects from the current native scan results.");
  refused({id(1), std::string(36, 'g')}, "Select projects from the current native scan results.");
  refused({id(1), id(1)}, "Select each project only once.");
  // An id absent from the scan asks for a scan even when repeated, and an uppercased copy of a
  // listed id is not matched.
  refused({made_up(9).id, made_up(9).id}, scan_first);
  refused({upper}, scan_first);
  // 2^53 - 1 is the largest sequence; once the stored sequence is there, no next one can be
  // issued.
  change([](ReceiverState& s) { s.persisted.project_catalog_sequence = (std::uint64_t{1} << 53) - 1; });
  refused({id(1)}, "This pairing's project-catalog sequence is exhausted. Pair the receiver again before sharing.");
  change([](ReceiverState& s) { s.persisted.project_catalog_sequence = 0; });
  // A failed save also refuses and leaves memory unchanged.
  fail_saves = true;
  refused({id(1)}, "Cannot write receiver settings.");
  fail_saves = false;

  // A hundred projects whose paths are quotes, each written as two bytes.
  change([](ReceiverState& s) {
    // Each path of 1400 quotes escapes to 2800 bytes, so a hundred of them are too large for one
    // catalog while eighty fit.
    s.last_scan_result->projects.clear();
    for (int i = 0; i < 100; ++i) {
      s.last_scan_result->projects.push_back(made_up(i, "/" + std::string(1400, '"') + std::to_string(i)));
    }
  });
  std::vector<std::string> hundred;
  for (int i = 1; i <= 100; ++i) hundred.push_back(id(i));
  refused(hundred, "Select fewer projects for one metadata catalog.");
  hundred.resize(80);
  EXPECT_TRUE(share(hundred));

  // Without a scan result, sharing asks for a scan again; the earlier 80-project upload stays on
  // disk with sequence 1.
  change([](ReceiverState& s) { s.last_scan_result.reset(); });
  refused({made_up(1).id}, scan_first);
  EXPECT_EQ(on_disk().project_catalog_sync->projects.size(), 80u);
  EXPECT_EQ(on_disk().project_catalog_sequence, 1u);
}

TEST_F(CatalogShareTest, ASharedSelectionIsSavedBeforeTheAnswer) {
  change([](ReceiverState& s) {
    // One below the largest sequence, so this share takes the last one.
    s.persisted.project_catalog_sequence = (std::uint64_t{1} << 53) - 2;
    s.view.project_catalog.error = "earlier";
  });
  // The order asked for is kept: project 2 goes first.
  ASSERT_TRUE(share({id(2), id(1)}));
  auto sync = on_disk().project_catalog_sync;
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->sequence, 9007199254740991u);
  EXPECT_EQ(sync->scope, (model::CatalogScope{service.root(), "cred-1", "dev-1"}));
  EXPECT_TRUE(model::parse_uuid(sync->operation_id));
  ASSERT_EQ(sync->projects.size(), 2u);
  // Project 2 keeps its path under the shop folder and gets workspace id shop; project 1 gets
  // none.
  EXPECT_EQ(sync->projects[0], (model::CatalogProject{id(2), "p2", temp / "shop", "folder", "shop"}));
  EXPECT_EQ(sync->projects[1].workspace_id, std::nullopt);
  with_state([&](ReceiverState& s) {
    EXPECT_EQ(s.persisted.project_catalog_sync, sync);
    EXPECT_EQ(s.persisted.project_catalog_sequence, 9007199254740991u);
    // The view shows the upload pending and clears the earlier error.
    EXPECT_TRUE(s.view.project_catalog.pending);
    EXPECT_EQ(s.view.project_catalog.error, std::nullopt);
  });
  EXPECT_EQ(share({id(1)}).error(),
            "This pairing's project-catalog sequence is exhausted. Pair the receiver again before sharing.");
}

TEST_F(CatalogShareTest, WithdrawingNeedsNoScanAndOnlyAnUpdateOrARequestStopIt) {
  // Scans, a receipt and a missing scan result block sharing but not withdrawing, which queues an
  // empty list.
  change([](ReceiverState& s) {
    s.last_scan_result.reset();
    s.view.scanning_projects = true;
    s.view.scanning_agents = true;
    s.persisted.receipt = model::Receipt{"t1", "c1"};
  });
  ASSERT_TRUE(share({}));
  auto sync = on_disk().project_catalog_sync;
  ASSERT_TRUE(sync);
  EXPECT_TRUE(sync->projects.empty());
  EXPECT_EQ(sync->sequence, 1u);

  change([](ReceiverState& s) { s.busy = true; });
  // Busy refuses a withdrawal with its own sentence, an installing update with kUpdating, and
  // neither takes a sequence.
  EXPECT_EQ(share({}).error(), "Wait for the current connection request to finish before withdrawing project suggestions.");
  change([](ReceiverState& s) { s.update_installing = true; });
  EXPECT_EQ(share({}).error(), kUpdating);
  EXPECT_EQ(on_disk().project_catalog_sequence, 1u);
}

TEST_F(ProjectCommandsTest, AChosenFolderJoinsTheProjectsUnderReview) {
  fs::create_directories(temp / ".config");
  // A symlink to shop, which the chooser must refuse.
  fs::create_directory_symlink(temp / "shop", temp / "link");

  // A dismissed dialog succeeds with no candidate and adds no result.
  dialog.answer(ScriptedFolderDialog::Kind::dismissed);
  auto chosen = choose();
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(*chosen);
  EXPECT_FALSE(with_state([](ReceiverState& s) { return s.last_scan_result.has_value(); }));

  dialog.answer((temp / "link").native());
  EXPECT_EQ(choose().error(), "Choose an existing absolute local project folder, rather than a symbolic link.");
  dialog.answer(ScriptedFolderDialog::Kind::not_local);
  EXPECT_EQ(choose().error(), "This local project folder is unavailable.");
  dialog.answer(ScriptedFolderDialog::Kind::failed);
  EXPECT_EQ(choose().error(), "The folder chooser could not finish.");

  // A hidden folder without a project marker is still taken when chosen by hand, named after the
  // folder.
  dialog.answer((temp / ".config").native());
  chosen = choose();
  ASSERT_TRUE(chosen && *chosen);
  EXPECT_EQ((*chosen)->name, ".config");
  EXPECT_EQ((*chosen)->reason, "Folder selected by you");
  with_state([&](ReceiverState& s) {
    // With no earlier result, the chosen folder becomes a one-project result.
    EXPECT_EQ(s.last_scan_result, (model::ProjectScanResult{{**chosen}, {}, false}));
  });
  EXPECT_EQ(dialog.titles.back(), "Choose a project folder to review");
  EXPECT_FALSE(scanning());
}

TEST_F(ProjectCommandsTest, AtAHundredAListedFolderIsReplacedInPlaceAndANewOneRefused) {
  fs::create_directories(temp / "new");
  const std::string shop = (temp / "shop").native();
  change([&](ReceiverState& s) {
    s.last_scan_result = model::ProjectScanResult{{}, {"a warning"}, true};
    for (int i = 0; i < 100; ++i) s.last_scan_result->projects.push_back(made_up(i));
    // Position 40 holds the configured shop entry.
    s.last_scan_result->projects[40] = {pd::project_id(shop), "shop", shop, "configured", "Already enabled"};
  });
  // Choosing shop with a trailing slash replaces entry 40 in place with a folder-sourced candidate
  // and keeps the warnings and the truncated flag.
  dialog.answer(shop + "/");
  auto chosen = choose();
  ASSERT_TRUE(chosen && *chosen);
  with_state([&](ReceiverState& s) {
    const auto& scan = *s.last_scan_result;
    ASSERT_EQ(scan.projects.size(), 100u);
    EXPECT_EQ(scan.projects[40], **chosen);
    EXPECT_EQ(scan.projects[40].source, "folder");
    EXPECT_EQ(scan.warnings, std::vector<std::string>{"a warning"});
    EXPECT_TRUE(scan.truncated);
  });

  dialog.answer((temp / "new").native());
  // A folder not yet listed would make 101 candidates, so it is refused and the list stays at 100.
  EXPECT_EQ(choose().error(), "Review at most 100 project candidates at a time. Run a smaller scan first.");
  EXPECT_EQ(with_state([](ReceiverState& s) { return s.last_scan_result->projects.size(); }), 100u);
  EXPECT_FALSE(scanning());
}

TEST_F(ProjectCommandsTest, AnOpenFolderDialogCountsAsAProjectScan) {
  // The dialog stays open until closed, so the test can see the scanning flag set and a scan
  // refused as busy while it is open.
  dialog.hold_open();
  dialog.answer(ScriptedFolderDialog::Kind::dismissed);
  std::thread choosing([&] { (void)choose(); });
  dialog.wait_until_open();
  EXPECT_TRUE(scanning());
  EXPECT_EQ(scan({temp.path()}).error(), kBusy);
  dialog.close();
  choosing.join();
  EXPECT_FALSE(scanning());
}

}  // namespace
}  // namespace tidewell::worker
