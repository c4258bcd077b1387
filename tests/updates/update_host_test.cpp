// The real replacement and restart, in a host process copied to a temporary
// folder: the program file is replaced with the signed bytes and the new
// program runs from the same path with the host's arguments; a host killed
// at any step of the replacement leaves the old or the new program there, and
// the next replacement removes what it left beside.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "update_fixture.h"

namespace tidewell::updates {
namespace {

class UpdateHostTest : public UpdateFixture {
 protected:
  UpdateHostTest() {
    host_program = testing::read_whole_file(TIDEWELL_UPDATE_HOST);
    testing::write_whole_file(temp / "ca.pem", service.ca_pem());
    offer(new_program, key.sign(new_program, "version:0.1.11"));
  }

  // A fresh copy of the host at the program's path, mode 0750.
  void install_host() {
    fs::remove(program());
    testing::write_whole_file(program(), host_program);
    fs::permissions(program(), static_cast<fs::perms>(0750));
  }

  std::vector<std::string> host_arguments(const std::string& kill_step = "", bool quit_on_signal = false) {
    std::vector<std::string> arguments = {std::to_string(service.port()),
                                          (temp / "ca.pem").string(),
                                          key.public_key(),
                                          "--report",
                                          (temp / "report.txt").string(),
                                          "two words"};
    if (!kill_step.empty()) {
      arguments.push_back("--kill-after");
      arguments.push_back(kill_step);
    }
    if (quit_on_signal) arguments.push_back("--quit-on-signal");
    return arguments;
  }

  // Runs the program file with `arguments` and answers its wait status.
  int run_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    const std::string path = program().string();
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    running = child;
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  std::string host_program;
  std::atomic<pid_t> running = 0;
};

TEST_F(UpdateHostTest, TheSignedProgramReplacesTheHostAndRunsFromItsPathWithItsArguments) {
  install_host();
  const auto arguments = host_arguments();
  const int status = run_program(arguments);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
  EXPECT_EQ(file_mode(program()), 0750u);
  EXPECT_EQ(folder_entries(app_folder()), std::vector<std::string>{"tidewell-receiver"});
  std::string expected = program().string() + "\n";
  for (const std::string& a : arguments) expected += a + "\n";
  EXPECT_EQ(testing::read_whole_file(temp / "report.txt"), expected);
}

TEST_F(UpdateHostTest, AHostKilledAtAnyStepLeavesTheOldOrTheNewProgramWhole) {
  const std::pair<const char*, bool> steps[] = {
      {"create", false}, {"write", false}, {"sync", false},
      {"close", false},  {"rename", true}, {"sync-folder", true},
  };
  for (const auto& [step, replaced] : steps) {
    install_host();
    const int status = run_program(host_arguments(step));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step << ": " << status;
    const std::string now = testing::read_whole_file(program());
    EXPECT_TRUE(now == (replaced ? new_program : host_program)) << step;
    EXPECT_EQ(file_mode(program()), 0750u) << step;
    EXPECT_FALSE(fs::exists(temp / "report.txt")) << step;
    // Killed before its rename, the attempt left its temporary file; each
    // attempt removed what the one before it left before writing.
    auto entries = folder_entries(app_folder());
    std::erase(entries, "tidewell-receiver");
    EXPECT_EQ(entries.size(), replaced ? 0u : 1u) << step;
    for (const std::string& name : entries) EXPECT_TRUE(name.starts_with(".tidewell-receiver.tmp")) << name;
  }
}

TEST_F(UpdateHostTest, AQuitDuringTheAutomaticDownloadDefersTheInstallationAndTheHostExitsZero) {
  install_host();
  // The quit arrives while the package is being fetched.
  service.handle("GET", kPackagePath, [&](const testing::Request&) {
    ::kill(running, SIGTERM);
    return testing::Reply::json(200, new_program);
  });
  const int status = run_program(host_arguments("", true));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(service.requests_to("GET", kPackagePath).size(), 1u);
  EXPECT_TRUE(testing::read_whole_file(program()) == host_program);
  EXPECT_EQ(folder_entries(app_folder()), std::vector<std::string>{"tidewell-receiver"});
  EXPECT_EQ(testing::read_whole_file(temp / "report.txt"),
            "available\nThe update is ready to try after the receiver restarts.\n");
}

}  // namespace
}  // namespace tidewell::updates
