// The desktop's own file and folder dialogs for real, under Xvfb: the test
// answers the dialog the command opened as a person would, on the main loop.

#include "platform/desktop/native_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "command_bodies_fixture.h"
#include "platform/desktop/main_loop.h"
#include "support/desktop/main_loop_until.h"
#include "support/desktop/private_display.h"

namespace tidewell::app {
namespace {

namespace fs = std::filesystem;
using model::JsonValue;

// The tests drive the real native dialogs with the receiver's command bodies. Each test starts a
// command, waits for its chooser to be mapped, then answers it through toolkit calls while until
// pumps the main loop, because the command's answer only arrives once the dialog's response has
// been handled there.
class NativeDialogsTest : public CommandBodiesFixture {
 protected:
  // Runs once per suite. The private display must exist, and the environment must be set, before
  // open_desktop starts the toolkit, which reads them at startup. A failed assertion here ends
  // setup early.
  static void SetUpTestSuite() {
    auto desktop = tidewell::testing::use_private_desktop();
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    // The toolkit's own dialog, its recent files and settings kept in this
    // test's folders.
    ::unsetenv("GTK_USE_PORTAL");
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_DATA_HOME", (home().path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home().path() / "config").c_str(), 1);
    // open_desktop gets an empty argument list, so the command line passes no toolkit options.
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(platform::open_desktop(argc, argv).ok());
  }
  // The folder is a function-local static, so it is created on first use and lasts for the whole
  // process, outliving every test's own temp folder.
  static tidewell::testing::TempFolder& home() {
    static tidewell::testing::TempFolder folder;
    return folder;
  }

  // The paired state is built first. The context's dialog source is then replaced with the native
  // one, overriding whatever the fixture installed.
  void SetUp() override {
    build(paired_state());
    context().dialogs = platform::native_dialogs();
  }

  // A dialog a failed test left open is closed, so its command ends.
  void TearDown() override {
    // open_dialog returns only one chooser at a time. Each chooser must unmap before the next
    // lookup, or the same dialog would be found again.
    while (GtkFileChooserDialog* dialog = open_dialog()) {
      gtk_window_close(GTK_WINDOW(dialog));
      until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(dialog)); });
    }
  }

  static bool until(const std::function<bool()>& done) { return tidewell::testing::main_loop_until(done); }

  // The file chooser on the screen, if any.
  static GtkFileChooserDialog* open_dialog() {
    // If several choosers are mapped, the last one in the toplevel list is returned. Unmapped ones
    // are skipped, so a closed but undestroyed dialog is never returned.
    GtkFileChooserDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        found = GTK_FILE_CHOOSER_DIALOG(w->data);
      }
    }
    // Only the list is freed; the windows it points to stay owned by the toolkit.
    g_list_free(windows);
    return found;
  }

  // The file chooser, once it shows.
  static GtkFileChooserDialog* shown_dialog() {
    GtkFileChooserDialog* found = nullptr;
    // The result of until is ignored. If no dialog shows in time, found stays null and the
    // caller's ASSERT_NE fails.
    until([&] { return (found = open_dialog()) != nullptr; });
    return found;
  }

  // Selects `path` in the dialog's list and presses its accept button.
  static void choose(GtkFileChooserDialog* dialog, const fs::path& path) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    // The message is read only when error is set, and error is freed whether or not the selection
    // succeeded.
    EXPECT_TRUE(gtk_file_chooser_select_file(chooser, file, &error)) << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // The selection lands once the folder is listed.
    EXPECT_TRUE(until([&] {
      // Every poll takes its own reference from get_file and drops it, so repeated polls leave no
      // references behind.
      GFile* selected = gtk_file_chooser_get_file(chooser);
      bool same = selected != nullptr && g_file_equal(selected, file);
      if (selected != nullptr) g_object_unref(selected);
      return same;
    }));
    g_object_unref(file);
    // Accept is pressed once the selection matches, or after the wait gives up; in that case the
    // accept goes through with whatever is selected.
    press(dialog, GTK_RESPONSE_ACCEPT);
  }

  static void press(GtkFileChooserDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    // An ASSERT inside a void helper returns only from press, so the test carries on even when the
    // button is missing.
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
  }

  // The answer, while the main loop runs.
  static CommandAnswer answer_of(const std::shared_future<CommandAnswer>& pending) {
    // Polling with a zero timeout keeps the main loop running. Blocking on the future would stall
    // the dialog that the command is waiting on.
    EXPECT_TRUE(until([&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return CommandBodiesFixture::answer_of(pending);
  }
};

// The file names hold spaces, non-ASCII text and bytes that are not valid UTF-8. The test checks
// that a valid name comes back unchanged and that an invalid one is refused.
TEST_F(NativeDialogsTest, TheAgentChoiceIsAnOpenFileDialogAnsweredByteForByte) {
  fs::create_directories(temp / "my tools");
  const fs::path spaced = temp / "my tools" / "Agent Ünïcødé ß 代理.bin";
  const fs::path invalid = temp / "my tools" / "agent-\xff\xfe.bin";
  tidewell::testing::write_whole_file(spaced, "");
  tidewell::testing::write_whole_file(invalid, "");

  // A window of the program is open, as the receiver's is: the dialog still
  // has no parent.
  GtkWidget* program_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The program window is shown and presented so that a toplevel exists when the dialog opens; the
  // dialog must still have no transient parent.
  gtk_widget_show(program_window);
  gtk_window_present(GTK_WINDOW(program_window));
  std::shared_future<CommandAnswer> pending = start("choose_agent");
  GtkFileChooserDialog* dialog = shown_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose the installed agent executable");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  EXPECT_EQ(filters, nullptr);
  g_slist_free(filters);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  choose(dialog, spaced);
  // The program window is destroyed after the choice is made but before the answer is read.
  gtk_widget_destroy(program_window);
  CommandAnswer chosen = answer_of(pending);
  ASSERT_TRUE(chosen.ok) << chosen.text;
  // The answer is JSON text, and the parsed string must equal the native path exactly.
  EXPECT_EQ(JsonValue::parse(chosen.text).get<std::string>(), spaced.native());

  pending = start("choose_agent");
  dialog = shown_dialog();
  ASSERT_NE(dialog, nullptr);
  choose(dialog, invalid);
  // The same future is read twice; a shared_future gives the same stored answer on each read.
  EXPECT_EQ(answer_of(pending).text, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(answer_of(pending).ok);
}

TEST_F(NativeDialogsTest, ACancelledOrClosedDialogAnswersNull) {
  // false presses Cancel and true closes the window; both must answer ok with the text "null".
  for (bool close : {false, true}) {
    std::shared_future<CommandAnswer> pending = start("choose_agent");
    GtkFileChooserDialog* dialog = shown_dialog();
    ASSERT_NE(dialog, nullptr);
    if (close) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else {
      press(dialog, GTK_RESPONSE_CANCEL);
    }
    CommandAnswer answer = answer_of(pending);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null") << close;
    // The dialog must also unmap, so that TearDown finds nothing left open.
    EXPECT_TRUE(until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
  }
}

TEST_F(NativeDialogsTest, TheFolderChoosersAreSelectFolderDialogs) {
  fs::create_directories(temp / "search here");
  fs::create_directories(temp / "review" / "gamma");

  // With forSearch true the search title is shown, and the answer is an object holding a path
  // field.
  std::shared_future<CommandAnswer> pending = start("choose_folder", {{"forSearch", true}});
  GtkFileChooserDialog* dialog = shown_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a folder to search for projects");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  choose(dialog, temp / "search here");
  CommandAnswer chosen = answer_of(pending);
  ASSERT_TRUE(chosen.ok) << chosen.text;
  EXPECT_EQ(JsonValue::parse(chosen.text)["path"], (temp / "search here").string());

  pending = start("choose_project_folder");
  dialog = shown_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a project folder to review");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The page sees a project scan while the dialog is open.
  EXPECT_TRUE(with_state([](worker::ReceiverState& s) { return s.view.scanning_projects; }));
  choose(dialog, temp / "review" / "gamma");
  chosen = answer_of(pending);
  ASSERT_TRUE(chosen.ok) << chosen.text;
  EXPECT_EQ(JsonValue::parse(chosen.text)["path"], (temp / "review" / "gamma").string());
}

}  // namespace
}  // namespace tidewell::app
