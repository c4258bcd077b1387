#include "project_discovery/project_scan.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "project_discovery/folder_rules.h"
#include "project_discovery/project_candidate.h"
#include "project_discovery/scan_state.h"
#include "scan_fixture.h"

namespace tidewell::project_discovery {
namespace {

using namespace testing;
using tidewell::testing::TempFolder;

constexpr std::string_view kUnreadable = "Some selected folders or recent-workspace metadata could not be read.";

std::vector<std::string> names(const model::ProjectScanResult& result) {
  std::vector<std::string> out;
  for (const auto& p : result.projects) out.push_back(p.name);
  return out;
}

// One candidate's JSON as the scan writes it.
std::string candidate_json(const std::string& path, const std::string& name, const std::string& source,
                           const std::string& reason) {
  return R"({"id":")" + project_id(path) + R"(","name":")" + name + R"(","path":")" + path + R"(","source":")" +
         source + R"(","reason":")" + reason + R"("})";
}

TEST(ProjectScan, NothingToScanGivesAnEmptyResult) {
  EXPECT_EQ(scan_result_json(scan({})), R"({"projects":[],"warnings":[],"truncated":false})");
}

TEST(ProjectScan, WalksARootBreadthFirstWithinItsLimits) {
  TempFolder temp, outside;
  touch(temp / "app/package.json");
  make_folder(temp / "app/.git");
  touch(temp / "app/packages/inner/package.json");  // a project inside a project
  touch(temp / "lib/package.json");
  touch(temp / "lib/Cargo.toml");
  touch(temp / "node_modules/dep/package.json");
  touch(temp / ".hidden/secret/package.json");
  touch(temp / "plain/notes.txt");
  touch(temp / "a/b/c/d/pom.xml");    // level 4: still a candidate
  touch(temp / "a/b/c/d/e/pom.xml");  // level 5: never listed
  touch(outside / "elsewhere/package.json");
  fs::create_directory_symlink(outside / "elsewhere", temp / "linked");
  const std::string root = temp.path().native();

  auto result = scan({.roots = {temp.path()}, .task_folders = {task_folder(temp / "lib")}});

  const std::string expected =
      R"({"projects":[)" + candidate_json(root + "/app", "app", "folder", "Project marker: .git") + "," +
      candidate_json(root + "/a/b/c/d", "d", "folder", "Project marker: pom.xml") + "," +
      candidate_json(root + "/app/packages/inner", "inner", "folder", "Project marker: package.json") + "," +
      candidate_json(root + "/lib", "lib", "configured", "Already enabled as a task folder") +
      R"(],"warnings":[],"truncated":true})";
  EXPECT_EQ(scan_result_json(result), expected);

  // Without the level-5 folder nothing is cut short, and a marker found by
  // the walk names the folder when it is no task folder.
  fs::remove_all(temp / "a/b/c/d/e");
  result = scan({.roots = {temp.path()}});
  EXPECT_FALSE(result.truncated);
  ASSERT_EQ(result.projects.size(), 4u);
  EXPECT_EQ(result.projects[3].reason, "Project marker: Cargo.toml");
}

TEST(ProjectScan, WarnsOnceForEachKindOfUnusableRootInTheOrderRaised) {
  TempFolder temp;
  touch(temp / "file");
  make_folder(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "linked");
  make_folder(temp / ".hidden/project");
  make_folder(temp / "\xFF");
  touch(temp / "app/package.json");

  auto result = scan({.roots = {temp / "file", temp / "missing", temp / "linked", temp / ".hidden/project",
                                temp / "\xFF", "relative", temp.path(), temp / "app"},
                      .task_folders = {task_folder(temp / "missing")}});

  EXPECT_EQ(result.warnings, (std::vector<std::string>{
                                 "A missing or linked scan root was skipped.",
                                 "A network, linked, or unsupported scan root was skipped.",
                                 "A selected private, hidden, or unsupported folder was skipped.",
                             }));
  // Nested roots list their project once; a missing task folder says nothing.
  EXPECT_EQ(names(result), std::vector<std::string>{"app"});
  EXPECT_FALSE(result.truncated);
}

// Runs `body` in a child process and answers the text it gives.
template <class Body>
std::string answer_of_child(Body&& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer = body();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return answer;
}

// Runs `scan` in a child process that has given up root's rights (a root
// process reads every folder), and answers the result's JSON.
std::string scan_json_without_privileges(const ScanRequest& request) {
  if (::geteuid() != 0) return scan_result_json(scan(request));
  return answer_of_child([&] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid failed");
    return scan_result_json(scan(request));
  });
}

TEST(ProjectScan, AnUnreadableFolderGivesTheReadWarningAndTheRestIsStillFound) {
  TempFolder temp;
  touch(temp / "ok/package.json");
  touch(temp / "locked/inner/package.json");
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(temp / "ok", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(temp / "locked", fs::perms::none);

  std::string json = scan_json_without_privileges({.roots = {temp.path()}});
  fs::permissions(temp / "locked", fs::perms::owner_all);

  EXPECT_EQ(json, R"({"projects":[)" +
                      candidate_json(temp.path().native() + "/ok", "ok", "folder", "Project marker: package.json") +
                      R"(],"warnings":[")" + std::string(kUnreadable) + R"("],"truncated":false})");
}

TEST(ProjectScan, AFolderNameWithAControlCharacterGivesTheFileSystemWarning) {
  TempFolder temp;
  touch(temp / "bad\x01name/package.json");
  touch(temp / "good/package.json");

  auto result = scan({.roots = {temp.path()}});

  EXPECT_EQ(names(result), std::vector<std::string>{"good"});
  EXPECT_EQ(result.warnings, std::vector<std::string>{"A network or unsupported filesystem was skipped."});
  EXPECT_FALSE(result.truncated);
}

TEST(ProjectScan, AFolderPathLongerThanTheLimitGivesTheFileSystemWarning) {
  // Folders of 255-byte names: the seventh level's path is within 2048
  // bytes, the eighth's is not.
  TempFolder temp;
  const std::string name(255, 'n');
  fs::path inside = temp.path();
  for (int level = 1; level <= 8; ++level) {
    inside /= name;
    touch(inside / "package.json");
  }
  ASSERT_LT(temp.path().native().size() + 7 * 256, max_path_bytes);

  auto result = scan({.roots = {temp.path()}}, {.max_depth = 8});

  EXPECT_EQ(result.projects.size(), 7u);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"A network or unsupported filesystem was skipped."});
  EXPECT_FALSE(result.truncated);
}

TEST(ProjectScan, FindsEveryProjectWhenMoreFoldersWaitForTheirSubfoldersThanStayOpen) {
  // 300 folders each wait with a subfolder in the queue, more than the walk
  // keeps open; the deeper ones are reached by opening their parents again.
  TempFolder temp;
  for (int i = 0; i < 300; ++i) touch(temp / ("p" + std::to_string(1000 + i)) / "sub/inner/package.json");

  auto result = scan({.roots = {temp.path()}}, {.max_candidates = 1000});

  ASSERT_EQ(result.projects.size(), 300u);
  EXPECT_EQ(result.projects.front().path, temp / "p1000/sub/inner");
  EXPECT_EQ(result.projects.back().path, temp / "p1299/sub/inner");
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_FALSE(result.truncated);
}

TEST(ProjectScan, HoldsABoundedNumberOfFoldersOpenHoweverManyWait) {
  // 600 folders wait with a subfolder in the queue; the scan runs in a child
  // process allowed 400 open descriptors, which it must never run out of.
  TempFolder temp;
  for (int i = 0; i < 600; ++i) touch(temp / ("p" + std::to_string(1000 + i)) / "sub/inner/package.json");
  std::string answer = answer_of_child([&] {
    const rlimit limit{400, 400};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    auto result = scan({.roots = {temp.path()}}, {.max_candidates = 1000});
    return std::to_string(result.projects.size()) + " " + std::to_string(result.warnings.size());
  });
  EXPECT_EQ(answer, "600 0");  // every project, no warning
}

TEST(ProjectScan, SearchTermsRankNameMatchesFirstAndDropTheRest) {
  TempFolder temp;
  make_folder(temp / "Web Shop");
  touch(temp / "webshop/package.json");
  touch(temp / "api/package.json");
  make_folder(temp / "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // "οδος"

  auto result = scan({.roots = {temp.path()}, .query = "web shop"});
  ASSERT_EQ(names(result), (std::vector<std::string>{"Web Shop", "webshop"}));
  EXPECT_EQ(result.projects[0].reason, "Folder name matches your search");
  EXPECT_EQ(result.projects[1].reason, "Project marker: package.json");

  result = scan({.roots = {temp.path()}, .query = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"});  // "ΟΔΟΣ"
  EXPECT_EQ(names(result), std::vector<std::string>{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"});
}

TEST(ProjectScanLimits, HoldsAtMostTheCandidateLimit) {
  TempFolder temp;
  for (int i = 0; i < 150; ++i) touch(temp / ("p" + std::to_string(1000 + i)) / "package.json");
  auto result = scan({.roots = {temp.path()}});
  EXPECT_EQ(result.projects.size(), 100u);
  EXPECT_TRUE(result.truncated);
}

TEST(ProjectScanLimits, CountsEveryEntryReadAgainstTheBudget) {
  // The root lists "big" and "z" (2 entries), then "big"'s files; "z" is
  // listed and proposed only while the budget of 10000 entries lasts.
  struct Case {
    int files;
    bool z_found;
  };
  for (const Case c : {Case{9996, true}, Case{9997, false}, Case{20000, false}}) {
    TempFolder temp;
    make_folder(temp / "big");
    for (int i = 0; i < c.files; ++i) touch(temp / "big" / std::to_string(i));
    touch(temp / "z/package.json");
    auto result = scan({.roots = {temp.path()}});
    EXPECT_EQ(result.projects.size(), c.z_found ? 1u : 0u) << c.files;
    EXPECT_EQ(result.truncated, !c.z_found) << c.files;
  }
}

// A real clock that holds the scan on its `hold_at`-th reading until the
// test lets it go.
class HoldingClock final : public kit::Clock {
 public:
  explicit HoldingClock(int hold_at) : hold_at_(hold_at) {}
  Instant now() const override {
    std::unique_lock lock(mutex_);
    if (++readings_ == hold_at_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return std::chrono::steady_clock::now();
  }
  UtcTime utc_now() const override { return std::chrono::system_clock::now(); }
  void block(std::condition_variable_any&, std::unique_lock<std::mutex>&, Instant, std::stop_token) override {}

  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const int hold_at_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int readings_ = 0;
  mutable bool held_ = false;
  bool released_ = false;
};

TEST(ProjectScanLimits, ACancelFromAnotherThreadEndsTheScanWithWhatItFound) {
  TempFolder temp;
  touch(temp / "a/package.json");
  for (int i = 0; i < 2000; ++i) touch(temp / "b" / std::to_string(i));
  touch(temp / "c/package.json");

  // The clock is read about a dozen times before "b" is listed, then once
  // for each of its entries: the 1000th reading falls inside that listing.
  HoldingClock clock(1000);
  std::atomic<bool> cancel{false};
  model::ProjectScanResult result;
  std::thread scanner([&] { result = scan_local_projects({.roots = {temp.path()}}, cancel, {}, clock); });
  clock.wait_until_held();
  cancel = true;
  clock.release();
  scanner.join();

  EXPECT_EQ(names(result), std::vector<std::string>{"a"});
  EXPECT_TRUE(result.truncated);
}

// A real clock whose `cancel_at`-th reading sets the cancel flag, as another
// thread may at any moment between two entries.
class CancellingClock final : public kit::Clock {
 public:
  CancellingClock(std::atomic<bool>& cancel, int cancel_at) : cancel_(cancel), cancel_at_(cancel_at) {}
  Instant now() const override {
    if (++readings_ == cancel_at_) cancel_ = true;
    return std::chrono::steady_clock::now();
  }
  UtcTime utc_now() const override { return std::chrono::system_clock::now(); }
  void block(std::condition_variable_any&, std::unique_lock<std::mutex>&, Instant, std::stop_token) override {}

 private:
  std::atomic<bool>& cancel_;
  const int cancel_at_;
  mutable int readings_ = 0;
};

TEST(ProjectScanLimits, AListingStopsBetweenEntriesOnceCancelled) {
  TempFolder temp;
  for (int i = 0; i < 2000; ++i) touch(temp / "b" / std::to_string(i));
  std::atomic<bool> cancel{false};
  CancellingClock clock(cancel, 500);
  const ScanLimits limits;
  scan_detail::ScanState state(cancel, limits, clock, "");
  auto entries = state.list_folder((temp / "b").native());
  EXPECT_TRUE(state.result.truncated);
  EXPECT_GT(entries.size(), 0u);
  EXPECT_LT(entries.size(), 500u);
  EXPECT_EQ(state.entries_visited, entries.size());
}

// A clock that moves a second on at every reading.
class SteppingClock final : public kit::Clock {
 public:
  Instant now() const override { return Instant{} + std::chrono::seconds(readings_++); }
  UtcTime utc_now() const override { return {}; }
  void block(std::condition_variable_any&, std::unique_lock<std::mutex>&, Instant, std::stop_token) override {}

 private:
  mutable std::atomic<int> readings_{0};
};

TEST(ProjectScanLimits, TheDeadlineCutsTheScanShort) {
  TempFolder temp;
  for (int i = 0; i < 20; ++i) touch(temp / ("p" + std::to_string(10 + i)) / "package.json");
  std::atomic<bool> cancel{false};
  SteppingClock clock;  // 12 s pass after a dozen readings
  auto result = scan_local_projects({.roots = {temp.path()}}, cancel, {}, clock);
  EXPECT_TRUE(result.truncated);
  EXPECT_LT(result.projects.size(), 20u);
}

}  // namespace
}  // namespace tidewell::project_discovery
