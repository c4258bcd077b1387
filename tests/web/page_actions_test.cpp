// The page's actions, by the commands they send: one action at a time, the
// edit copy kept across polls and failures, and the disconnect question.

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Flattens the host's recorded calls to their command names in the order they were sent, so a test
// can compare the exact sequence; arguments are read separately through arguments_of.
std::vector<std::string> commands(const PageHost& host) {
  std::vector<std::string> names;
  for (const auto& call : host.calls()) names.push_back(call.command);
  return names;
}

using PageActions = PageTest;

// The fields are typed with spaces around them, so the saved JSON shows which values travel as
// typed and which are trimmed.
TEST_F(PageActions, CreatingAPairingCodeSavesTheSettingsAsTypedThenPairs) {
  open_with(views::fresh());
  type("name", "  Ana's laptop  ");
  type("api-root", " https://tidewell.example/ ");
  type("codex-model", "  gpt-5-codex  ");
  // Clearing here keeps the calls made while the page opened out of the sequence checked below, so
  // only what the "pair" click sent is compared.
  host->clear_calls();
  host->click("pair");
  // One click sends three commands in this order: the settings are saved first, pairing begins
  // only after the save, and a fresh state is fetched last.
  EXPECT_THAT(commands(*host), ElementsAre("save_settings", "begin_pairing", "receiver_state"));
  // Name and API root keep their spaces exactly as typed, while the model is trimmed ("
  // gpt-5-codex  " becomes "gpt-5-codex"). The keys are expected in alphabetical order.
  EXPECT_THAT(host->arguments_of("save_settings"),
              ElementsAre(R"({"config":{"allowRemoteProjectSearch":false,"antigravityPath":null,)"
                          R"("apiRoot":" https://tidewell.example/ ","autoApproveAgents":[],"automaticUpdates":true,)"
                          R"("claudePath":null,"codexModel":"gpt-5-codex","codexPath":null,)"
                          R"("includeRecentProjectWorkspaces":false,"name":"  Ana's laptop  ","paused":true,)"
                          R"("projectSearchRoots":[],"workspaces":[]}})"));
  // Pairing takes no fields of its own; it runs on the settings just saved.
  EXPECT_THAT(host->arguments_of("begin_pairing"), ElementsAre("{}"));
  // The edit copy was loaded again from what the receiver stored.
  EXPECT_EQ(value("name"), "Studio workstation");

  // A model of spaces only is sent as null, not as an empty string, as the check on the save's
  // argument below requires.
  type("codex-model", "   ");
  host->clear_calls();
  host->click("save");
  ASSERT_EQ(host->count("save_settings"), 1u);
  EXPECT_THAT(host->arguments_of("save_settings")[0], ::testing::HasSubstr(R"("codexModel":null,)"));
}

TEST_F(PageActions, ARefusedSaveSendsNothingMoreAndKeepsWhatWasTyped) {
  open_with(views::fresh());
  // The queued reply makes the add-folder click add one folder to the edit copy, and that folder
  // must still be listed after the refused save.
  host->answer_next("choose_folder", R"({"id":"w-2","label":"api","path":"/home/ana/code/api"})");
  host->click("add-folder");
  type("name", "Typed name");
  host->refuse_next("save_settings", "The Tidewell server address must start with https://.");
  host->clear_calls();
  host->click("pair");
  // Only save_settings went out: after the refusal neither begin_pairing nor the state fetch
  // follows.
  EXPECT_THAT(commands(*host), ElementsAre("save_settings"));
  EXPECT_EQ(text("error"), "The Tidewell server address must start with https://.");

  // Polls keep the sentence and never overwrite a field.
  auto stored = views::fresh();
  // The stored name differs from the typed one, so a poll that overwrote the field would show in
  // the check on "name" below.
  stored.config.name = "Renamed elsewhere";
  show(stored);
  show(stored);
  EXPECT_FALSE(hidden("error"));
  EXPECT_EQ(text("error"), "The Tidewell server address must start with https://.");
  EXPECT_EQ(value("name"), "Typed name");
  // The folder added before the refusal is still the only one listed, so polls don't reload the
  // folder list either.
  EXPECT_EQ(host->eval("document.querySelectorAll('#folders .folder').length"), "1");

  // The next action clears it.
  host->click("open-dashboard");
  EXPECT_TRUE(hidden("error"));
}

TEST_F(PageActions, TwoQuickSavesSendOneAndPollsWaitForIt) {
  open_with(views::paired_ready());
  // The held save stays unanswered until release, so the second click and both polls land while
  // the first save is still running.
  host->hold_next("save_settings");
  host->clear_calls();
  host->click("save");
  host->click("save");
  EXPECT_THAT(commands(*host), ElementsAre("save_settings"));
  // The button is disabled for as long as the save runs.
  EXPECT_TRUE(disabled("save"));
  host->poll();
  host->poll();
  EXPECT_THAT(commands(*host), ElementsAre("save_settings")) << "no poll while the action runs";
  host->release("save_settings");
  // Once the save is answered, exactly one state fetch follows; the two polls made while it ran
  // sent nothing and are not replayed.
  EXPECT_THAT(commands(*host), ElementsAre("save_settings", "receiver_state"));
  EXPECT_FALSE(disabled("save"));
}

// Before the first state arrives nothing is disabled yet: the guard alone
// keeps a second action from starting while one runs.
TEST_F(PageActions, AnActionStartedBeforeTheFirstStateKeepsOthersOut) {
  // Both holds are set before the page opens, so the first state fetch stays unanswered and the
  // page renders no state at all.
  host->hold_next("receiver_state");
  host->hold_next("open_web_dashboard");
  open_with(views::paired_ready());
  host->click("open-dashboard");
  // The button is still enabled here, so a blocked click proves that the running-action guard
  // refused it, not a disabled button.
  ASSERT_FALSE(disabled("check-updates"));
  host->click("check-updates");
  host->click("open-dashboard");
  EXPECT_EQ(host->count("open_web_dashboard"), 1u);
  EXPECT_EQ(host->count("check_for_updates"), 0u);

  // The held state fetch is answered with the serialized view, and only then is the dashboard
  // action released.
  host->release("receiver_state", *model::write_receiver_state_view(views::paired_ready()));
  host->release("open_web_dashboard");
  // With both calls answered, the guard lets a new action through.
  host->click("check-updates");
  EXPECT_EQ(host->count("check_for_updates"), 1u);
}

TEST_F(PageActions, TaskControlsAndPauseSendWhatTheViewShows) {
  // Approve and deny both carry the waiting approval's id, and stop carries the running task's id,
  // all taken from this view.
  auto view = views::approval_waiting();
  open_with(view);
  host->clear_calls();
  host->click("approve");
  host->click("deny");
  host->click("stop");
  host->click("pause");
  EXPECT_THAT(host->arguments_of("answer_approval"),
              ElementsAre(R"({"approve":true,"id":"approval-7"})", R"({"approve":false,"id":"approval-7"})"));
  EXPECT_THAT(host->arguments_of("stop_task"), ElementsAre(R"({"taskId":"task-42"})"));
  EXPECT_THAT(host->arguments_of("set_paused"), ElementsAre(R"({"paused":true})"));

  // Pause sends the opposite of the shown paused flag: the first click sent true, and with paused
  // shown as true the next click sends false.
  auto paused = views::paired_ready();
  paused.config.paused = true;
  show(paused);
  host->clear_calls();
  host->click("pause");
  EXPECT_THAT(host->arguments_of("set_paused"), ElementsAre(R"({"paused":false})"));
}

TEST_F(PageActions, ARefusedSignInSwitchSpringsBack) {
  open_with(views::paired_ready());
  host->refuse_next("set_autostart", "Cannot change the start-at-login setting.");
  host->clear_calls();
  host->click("autostart");
  // The switch asked for enabled true; after the refusal it is unchecked again and the host's
  // sentence is shown.
  EXPECT_THAT(host->arguments_of("set_autostart"), ElementsAre(R"({"enabled":true})"));
  EXPECT_FALSE(host->truth("document.getElementById('autostart').checked"));
  EXPECT_EQ(text("error"), "Cannot change the start-at-login setting.");
}

TEST_F(PageActions, AListedFolderIsNotAddedTwice) {
  open_with(views::paired_ready());
  // The ready view already lists this path under id w-1; choosing it again with id w-9 must leave
  // the count at one.
  host->answer_next("choose_folder", R"({"id":"w-9","label":"site","path":"/home/ana/code/website"})");
  host->click("add-folder");
  EXPECT_EQ(host->eval("document.querySelectorAll('#folders .folder').length"), "1");
  host->answer_next("choose_folder", R"({"id":"w-10","label":"api","path":"/home/ana/code/api"})");
  host->click("add-folder");
  EXPECT_EQ(host->eval("document.querySelectorAll('#folders .folder').length"), "2");
  // Each choose_folder is sent with an empty object.
  EXPECT_THAT(host->arguments_of("choose_folder"), ElementsAre("{}", "{}"));

  host->clear_calls();
  host->click("save");
  ASSERT_EQ(host->count("save_settings"), 1u);
  // The saved list keeps the entry that was already there (w-1, not the w-9 offered again) and
  // appends the new folder after it.
  EXPECT_THAT(host->arguments_of("save_settings")[0],
              ::testing::HasSubstr(R"("workspaces":[{"id":"w-1","label":"website","path":"/home/ana/code/website"},)"
                                   R"({"id":"w-10","label":"api","path":"/home/ana/code/api"}]})"));
}

TEST_F(PageActions, DisconnectAsksFirstAndKeepsTheQuestionOpenOnARefusal) {
  open_with(views::paired_ready());
  host->clear_calls();
  host->click("disconnect");
  // The first click only opens the question; no command goes out until the user confirms.
  EXPECT_THAT(host->calls(), IsEmpty());
  EXPECT_FALSE(hidden("disconnect-confirm"));
  EXPECT_EQ(text("disconnect-question"),
            "Disconnect this computer and cancel its queued tasks? Any unsent local result will be cleared.");
  // Focus starts on the cancel button; eval returns JSON, so the id comes back in quotes.
  EXPECT_EQ(host->eval("document.activeElement.id"), "\"cancel-disconnect\"");

  host->click("cancel-disconnect");
  EXPECT_TRUE(hidden("disconnect-confirm"));
  EXPECT_THAT(host->calls(), IsEmpty());

  host->click("disconnect");
  // The refusal is queued after the question reopens and before confirming, so it applies only to
  // the disconnect command.
  host->refuse_next("disconnect", "Cannot disconnect while the receiver is busy. Try again.");
  host->click("confirm-disconnect");
  EXPECT_THAT(host->arguments_of("disconnect"), ElementsAre("{}"));
  // A refused disconnect leaves the question open, with the refusal shown in the error line.
  EXPECT_FALSE(hidden("disconnect-confirm"));
  EXPECT_EQ(text("error"), "Cannot disconnect while the receiver is busy. Try again.");

  host->clear_calls();
  host->set_view(views::fresh());
  host->click("confirm-disconnect");
  // A confirmed disconnect that succeeds is followed by a state fetch; the question closes and the
  // earlier error is cleared.
  EXPECT_THAT(commands(*host), ElementsAre("disconnect", "receiver_state"));
  EXPECT_TRUE(hidden("disconnect-confirm"));
  EXPECT_TRUE(hidden("error"));
}

}  // namespace
}  // namespace tidewell::testing
