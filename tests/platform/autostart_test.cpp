/*
 * Tests the writing and reading of desktop autostart entries: autostart_exec_value turns a program
 * and its arguments into the Exec value, write_autostart_entry and remove_autostart_entry switch
 * an entry on and off, and autostart_enabled reads it back. The AutostartEntry fixture keeps every
 * file in a TempFolder and checks each entry against outside readers: desktop-file-validate, a GIO
 * launch in a forked child, systemd's autostart generator when it is installed, and GNOME's
 * enabled and hidden rule. The expected values come from those readers, so autostart_enabled must
 * report on only when systemd and GNOME both read the entry as on.
 */
#include "platform/autostart.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_agent/fake_agent_files.h"
#include "support/process/child_process.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry made in these tests has the same name and the single "--background" argument, so any
// difference between cases comes from how the program path is quoted.
AutostartProgram receiver_at(const fs::path& program) {
  return {"Tidewell Receiver", program, {"--background"}};
}

TEST(AutostartExecValue, QuotesWhereNeededAndEscapesForTheCommandLineThenTheFile) {
  struct Case {
    std::string program;
    std::string value;
  };
  // Each expected value goes through two layers. For /a"b/c the command line writes \" inside the
  // quotes, and the file layer doubles that backslash, so the stored text is "/a\\"b/c" (the C++
  // literal doubles every backslash again).
  const Case cases[] = {
      {"/usr/bin/tidewell-receiver", "/usr/bin/tidewell-receiver --background"},
      {"/opt/my apps/receiver", "\"/opt/my apps/receiver\" --background"},
      // The command line escapes '"', '`', '$' and '\' inside the quotes and
      // doubles '%'; the file then doubles every backslash.
      {"/a\"b/c", "\"/a\\\\\"b/c\" --background"},
      {"/a`b$c", "\"/a\\\\`b\\\\$c\" --background"},
      // GLib finds no program whose path holds "%"; env starts it.
      {"/50%/x", "/usr/bin/env \"/50%%/x\" --background"},
      {"/back\\slash", "\"/back\\\\\\\\slash\" --background"},
      {"/Bücher/rück", "\"/Bücher/rück\" --background"},
  };
  for (const Case& c : cases) {
    auto value = autostart_exec_value(receiver_at(c.program));
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(value) << c.program;
    EXPECT_EQ(*value, c.value) << c.program;
  }
  // These paths are refused outright: the result is empty, never a weaker quoting. They include
  // control characters, an embedded NUL (hence the explicit length of 4), invalid UTF-8, and "="
  // together with "%".
  for (const std::string& program : std::vector<std::string>{"/a\nb", "/a\tb", std::string("/a\0b", 4),
                                                             "/a\x7f", "/a\xc2\x85", "/bad\xff", "/a=b%/x"}) {
    EXPECT_FALSE(autostart_exec_value(receiver_at(program))) << program;
  }
}

// A folder of the test's own stands for the desktop's configuration folder.
class AutostartEntry : public ::testing::Test {
 protected:
  // The entry sits under temp/config/autostart; systemd_reading passes temp/config as
  // XDG_CONFIG_HOME, so the generator looks for autostart entries in that folder.
  fs::path entry() const { return temp / "config/autostart/com.example.receiver.desktop"; }

  // The program placed in a folder named `folder`.
  fs::path program_in(const std::string& folder) {
    fs::create_directories(temp / folder);
    // A real copy of the fake agent, so an executable exists at a path with awkward characters,
    // and launch can check that this exact path arrives as the first argument.
    fs::copy_file(TIDEWELL_FAKE_AGENT, temp / folder / "receiver");
    return temp / folder / "receiver";
  }

  // What desktop-file-validate says of the entry; "exit N" on failure.
  std::string validate() {
    const std::string validator = testing::find_program("desktop-file-validate");
    if (validator.empty()) return "desktop-file-validate is missing: run scripts/install-deps.sh";
    const fs::path report = temp / "validate.txt";
    int output = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) return "cannot write the report";
    // The parent's copy of the report descriptor is closed right after the start, so from then on
    // only the child writes to the report.
    auto check = testing::ChildProcess::start({validator, entry()}, {}, {-1, output, report});
    ::close(output);
    if (!check) return check.error();
    auto status = check->wait(60s);
    if (!status) return "no end";
    std::string text = testing::read_whole_file(report);
    // Any output from the validator, or a nonzero exit, makes the result non-empty, and the tests
    // expect "".
    if (testing::exit_code(*status) != 0) text += "exit " + std::to_string(testing::exit_code(*status));
    return text;
  }

  // Starts the entry through GIO as the desktop does at sign-in (in a child
  // process, so no bus of this process is involved); the arguments the
  // program got.
  std::vector<std::string> launch() {
    // Removing the old record first keeps a record left by an earlier launch in the same loop from
    // passing for this one.
    fs::remove(temp / "record");
    // The script's record step writes the arguments the agent got into temp/record; the child
    // below points TIDEWELL_FAKE_AGENT_SCRIPT at this script.
    testing::write_whole_file(temp / "record.script", "record " + (temp / "record").native() + "\n");
    // GIO's launch runs in a forked child with DBUS_SESSION_BUS_ADDRESS unset, and the child's
    // exit code carries the launch result back: 0 only when the entry was read and launched.
    pid_t child = ::fork();
    if (child == 0) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::setenv("TIDEWELL_FAKE_AGENT_SCRIPT", (temp / "record.script").c_str(), 1);
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
      ::_exit(info != nullptr && g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr) ? 0 : 1);
    }
    int launched = 0;
    // A failed reap, a death by signal or exit 1 all give the marker "not launched", which never
    // equals an expected argument list.
    if (::waitpid(child, &launched, 0) != child || !WIFEXITED(launched) || WEXITSTATUS(launched) != 0) {
      return {"not launched"};
    }
    auto record = testing::read_agent_record(temp / "record");
    return record ? record->args : std::vector<std::string>{"no record"};
  }

  // Whether systemd's autostart generator, run for real over the entry's
  // configuration folder, makes a unit that starts it at sign-in.
  std::string systemd_reading() {
    const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    // With no generator installed the callers skip the systemd check and compare only GNOME's
    // reading.
    if (!fs::exists(generator)) return "absent";
    const fs::path out = temp / "generated";
    fs::remove_all(out);
    // The generator gets three empty output folders. Its environment points XDG_CONFIG_DIRS at a
    // folder that does not exist, so no entry from the system's own configuration folders adds to
    // the result.
    for (const char* folder : {"normal", "early", "late"}) fs::create_directories(out / folder);
    auto run = testing::ChildProcess::start(
        {generator, out / "normal", out / "early", out / "late"},
        {"PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + (temp / "config").string(),
         "XDG_CONFIG_DIRS=" + (temp / "no-system-config").string()},
        {-1, -1, (temp / "generator.txt").string()});
    if (!run) return run.error();
    auto status = run->wait(60s);
    if (!status || testing::exit_code(*status) != 0) return "failed";
    const std::string unit = "app-" + entry().stem().string() + "@autostart.service";
    return fs::exists(out / "late/xdg-desktop-autostart.target.wants" / unit) ? "on" : "off";
  }

  // Whether GNOME's session starts the entry: it skips one whose
  // X-GNOME-Autostart-enabled is present and not true, or that is hidden.
  std::string gnome_reading() {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    if (info == nullptr) return "unreadable";
    const char* key = "X-GNOME-Autostart-enabled";
    // GLib's boolean reading takes only true/false and 1/0, so "no" reads as false here, and
    // Hidden=yes reads as not hidden.
    const bool off = (g_desktop_app_info_has_key(info, key) && !g_desktop_app_info_get_boolean(info, key)) ||
                     g_desktop_app_info_get_is_hidden(info);
    // Unref'd only on the success path; when info is null there is nothing to release.
    g_object_unref(info);
    return off ? "off" : "on";
  }

  testing::TempFolder temp;
};

TEST_F(AutostartEntry, ReadsOffWheneverOneOfTheDesktopsReadersSkipsTheEntry) {
  struct Case {
    std::string lines;
    std::string systemd;
    std::string gnome;
  };
  // The readers disagree. Hidden=yes is off for systemd but on for GNOME;
  // X-GNOME-Autostart-enabled=false, 0 or no is off only for GNOME. autostart_enabled must report
  // off whenever either of them does.
  const Case cases[] = {
      {"", "on", "on"},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", "on", "on"},
      {"Hidden=true\n", "off", "off"},
      {"Hidden=yes\n", "off", "on"},
      {"X-GNOME-Autostart-enabled=false\n", "on", "off"},
      {"X-GNOME-Autostart-enabled=0\n", "on", "off"},
      {"X-GNOME-Autostart-enabled=no\n", "on", "off"},
  };
  for (const Case& c : cases) {
    fs::create_directories(entry().parent_path());
    // Each case rewrites the whole file, so lines from an earlier case never carry over.
    testing::write_whole_file(entry(), "[Desktop Entry]\nType=Application\nName=Receiver\nExec=/bin/true --background\n" +
                                           c.lines);
    const std::string systemd = systemd_reading();
    if (systemd != "absent") {
      EXPECT_EQ(systemd, c.systemd) << c.lines;
    }
    EXPECT_EQ(gnome_reading(), c.gnome) << c.lines;
    // .value() throws if autostart_enabled fails, so a read error ends the test as an error
    // instead of a false comparison.
    EXPECT_EQ(autostart_enabled(entry()).value(), c.systemd == "on" && c.gnome == "on") << c.lines;
  }
}

TEST_F(AutostartEntry, SwitchingOnOverAnEntrySwitchedOffMakesItOnForEveryReader) {
  fs::create_directories(entry().parent_path());
  // The starting entry is off for both readers, through Hidden=true and through the GNOME key;
  // after the write neither key may keep it off.
  testing::write_whole_file(entry(), "[Desktop Entry]\nType=Application\nName=Receiver\nExec=/bin/true\n"
                                     "Hidden=true\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_EQ(autostart_enabled(entry()).value(), false);
  ASSERT_TRUE(write_autostart_entry(entry(), receiver_at(program_in("apps"))));
  EXPECT_EQ(autostart_enabled(entry()).value(), true);
  EXPECT_EQ(gnome_reading(), "on");
  const std::string systemd = systemd_reading();
  EXPECT_TRUE(systemd == "on" || systemd == "absent") << systemd;
}

TEST_F(AutostartEntry, OnWritesAValidEntryThatStartsTheExactProgramWithItsArgument) {
  for (const std::string folder :
       {"my apps \"quoted\" $HOME `x` back\\slash", "my apps \"quoted\" $HOME 100% back\\slash"}) {
    const fs::path program = program_in(folder);
    ASSERT_TRUE(write_autostart_entry(entry(), receiver_at(program)));
    // Writing twice must replace the entry rather than leave a second file beside it, which the
    // folder listing then checks.
    ASSERT_TRUE(write_autostart_entry(entry(), receiver_at(program)));  // on twice
    EXPECT_EQ(autostart_enabled(entry()).value(), true);
    EXPECT_EQ(testing::folder_entries(entry().parent_path()), (std::vector<std::string>{entry().filename()}));
    EXPECT_EQ(validate(), "") << folder;
    // The launched program must get exactly its own path and "--background", so the Exec quoting
    // has to survive GIO's parsing.
    EXPECT_EQ(launch(), (std::vector<std::string>{program.native(), "--background"})) << folder;
  }
}

TEST_F(AutostartEntry, OffRemovesTheEntryAndAMissingOneIsAlreadyOff) {
  ASSERT_TRUE(write_autostart_entry(entry(), receiver_at("/usr/bin/receiver")));
  EXPECT_TRUE(remove_autostart_entry(entry()));
  // Removing an entry that is already gone still succeeds: a missing entry counts as off.
  EXPECT_TRUE(remove_autostart_entry(entry()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_enabled(entry()).value(), false);
}

TEST_F(AutostartEntry, APathTheDesktopCannotStartWritesNothing) {
  ASSERT_TRUE(write_autostart_entry(entry(), receiver_at("/usr/bin/receiver")));
  const std::string before = testing::read_whole_file(entry());
  // A refused path must leave the existing entry unchanged byte for byte and add no other file to
  // the folder.
  EXPECT_FALSE(write_autostart_entry(entry(), receiver_at("/opt/line\nbreak/receiver")));
  EXPECT_EQ(testing::read_whole_file(entry()), before);
  EXPECT_EQ(testing::folder_entries(entry().parent_path()), (std::vector<std::string>{entry().filename()}));
  fs::remove(entry());
  // With no entry present, a refused path must not create one either.
  EXPECT_FALSE(write_autostart_entry(entry(), receiver_at("/opt/bad\xff/receiver")));
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace tidewell::platform
