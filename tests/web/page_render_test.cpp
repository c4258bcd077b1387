// The receiver's state on screen: the status badge, the computer card, the
// updates card, the task card, and texts from the receiver shown as text.

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using nlohmann::json;

// What the page shows of the header, the computer card and the updates card.
constexpr const char* kShown = R"JS((() => {
  const el = (id) => document.getElementById(id);
  const button = (id) => ({ text: el(id).textContent, shown: !el(id).hidden, disabled: el(id).disabled });
  const line = (id) => el(id).hidden ? null : el(id).textContent;
  return {
    status: el("status").textContent,
    ready: el("status").classList.contains("ready"),
    title: el("computer-title").textContent,
    help: el("pair-help").textContent,
    pair: button("pair"),
    pause: button("pause"),
    disconnect: button("disconnect"),
    serverLocked: el("api-root").disabled,
    codeBox: !el("pair-code").hidden,
    code: el("code").textContent,
    expiry: el("expiry").textContent,
    authorization: line("authorization-expiry"),
    updateStatus: el("update-status").textContent,
    updateError: line("update-error"),
    check: button("check-updates"),
    install: button("install-update"),
  };
})())JS";

// One row of the render table: a name for the trace, the view shown by a poll, and the parts of
// kShown it must match.
struct Case {
  const char* name;
  model::ReceiverStateView view;
  json expected;  // the keys of kShown to check
};

// Starts from the paired view and replaces only the pairing's expiry; pairing must hold a value,
// as it is dereferenced.
model::ReceiverStateView with_expiry(std::string expires_at) {
  auto view = views::paired_ready();
  view.pairing->expires_at = std::move(expires_at);
  return view;
}

// Starts from the paired view with the given update phase and message; the available version
// "0.2.0" is what the install button text shows.
model::ReceiverStateView with_update(std::string phase, std::string message, bool automatic) {
  auto view = views::paired_ready();
  view.update.phase = std::move(phase);
  view.update.message = std::move(message);
  view.update.available_version = "0.2.0";
  view.config.automatic_updates = automatic;
  return view;
}

std::vector<Case> cases() {
  // A past date and a text that is no date both count as expired authorization, so both cases
  // share this expectation.
  const json expired_authorization = {
      {"ready", false},
      {"help", "Approve a new code in Computers & Tasks on the web or Tasks → Manage computers in the mobile app. "
               "Your agents and allowed folders stay configured."},
      {"authorization", "Computer authorization expired. Renew pairing to receive tasks again."},
      {"pair", {{"text", "Renew pairing"}, {"shown", true}, {"disabled", false}}},
      {"pause", {{"text", "Pause new tasks"}, {"shown", true}, {"disabled", true}}},
  };
  // A far-future expiry, written with lower-case t and z or with a space for the t, must still
  // read as a valid date.
  const json valid_authorization = {
      {"ready", true},
      {"pair", {{"shown", false}}},
      {"authorization", "Computer authorization expires 1/1/2099, 12:00:00 AM. Renew after expiry or disconnect "
                        "to replace it earlier."},
  };
  // Paired, but no agent is ready to run, so the badge must not show ready.
  auto sign_in_only = views::paired_ready();
  sign_in_only.agents = {views::agent("codex", "detected", "sign_in_required"),
                         views::agent("claude", "not_installed", "unknown"),
                         views::agent("antigravity", "missing", "unknown")};
  auto paused = views::paired_ready();
  paused.config.paused = true;
  paused.connection = "Paired · paused";
  // During installation the badge turns to updating and the pause and check buttons are disabled.
  auto installing = with_update("installing", "Installing the verified update. The receiver will restart shortly.", true);

  // Shown in this order by polls on one page; each case checks only the keys it lists and leaves
  // the others unchecked.
  return {
      {"new", views::fresh(),
       {{"status", "Not paired"}, {"ready", false}, {"title", "Connect this computer"},
        {"help", "Pair once, then send tasks from Computers & Tasks on the web or the Tidewell mobile app."},
        {"pair", {{"text", "Create pairing code"}, {"shown", true}, {"disabled", false}}},
        {"pause", {{"shown", false}}}, {"disconnect", {{"shown", false}}}, {"serverLocked", false},
        {"codeBox", false}, {"authorization", nullptr}, {"expiry", ""}}},
      {"pending code", views::pending_code(),
       {{"status", "Waiting for approval in Tidewell"}, {"ready", false}, {"title", "Connect this computer"},
        {"pair", {{"text", "Create new pairing code"}, {"shown", true}, {"disabled", false}}},
        {"pause", {{"shown", false}}}, {"disconnect", {{"shown", true}, {"disabled", false}}},
        {"serverLocked", true}, {"codeBox", true}, {"code", "K7QX-4M2P"}, {"expiry", "Expires 10:10 AM"}, {"authorization", nullptr}}},
      {"expired code", views::pending_code("2030-06-15T09:59:59Z"),
       {{"codeBox", true}, {"pair", {{"text", "Create new pairing code"}, {"shown", true}}},
        {"expiry", "This code expired. Create a new pairing code to continue."}}},
      {"code that is no date", views::pending_code("soon"),
       {{"expiry", "This code expired. Create a new pairing code to continue."}}},
      {"paired and ready", views::paired_ready(),
       {{"status", "Ready to receive tasks"}, {"ready", true}, {"title", "Studio workstation"},
        {"help", "Send a prompt from Computers & Tasks on the web or the Tidewell mobile app to run it here."},
        {"pair", {{"shown", false}}},
        {"pause", {{"text", "Pause new tasks"}, {"shown", true}, {"disabled", false}}},
        {"disconnect", {{"shown", true}, {"disabled", false}}}, {"serverLocked", true}, {"codeBox", false},
        {"authorization", "Computer authorization expires 1/1/2031, 12:00:00 AM. Renew after expiry or disconnect "
                          "to replace it earlier."}}},
      {"paired, the only agent needs sign-in", sign_in_only, {{"ready", false}, {"pair", {{"shown", false}}}}},
      {"paused", paused,
       {{"status", "Paired · paused"}, {"ready", false},
        {"help", "Receiving is paused. Resume when you are ready for new tasks."},
        {"pause", {{"text", "Resume receiving"}, {"shown", true}, {"disabled", false}}}}},
      {"authorization expired", with_expiry("2000-01-01T00:00:00Z"), expired_authorization},
      {"authorization that is no date", with_expiry("not-a-date"), expired_authorization},
      {"lower-case t and z", with_expiry("2099-01-01t00:00:00z"), valid_authorization},
      {"a space for the t", with_expiry("2099-01-01 00:00:00Z"), valid_authorization},
      {"an update installing", installing,
       {{"status", "Updating receiver…"}, {"ready", false}, {"pause", {{"disabled", true}}},
        {"updateStatus", "Installing the verified update. The receiver will restart shortly."},
        {"check", {{"disabled", true}}}, {"install", {{"shown", false}}}}},
      {"update check running", with_update("checking", "Checking for a newer receiver version…", true),
       {{"ready", true}, {"updateStatus", "Checking for a newer receiver version…"},
        {"check", {{"text", "Checking…"}, {"disabled", true}}}, {"install", {{"shown", false}}},
        {"updateError", nullptr}}},
      {"update available, automatic updates off",
       with_update("available", "An update is available. Install it when you are ready; the receiver will restart.",
                   false),
       {{"updateStatus", "An update is available. Install it when you are ready; the receiver will restart."},
        {"check", {{"text", "Check for updates"}, {"disabled", false}}},
        {"install", {{"text", "Update to 0.2.0 and restart"}, {"shown", true}, {"disabled", false}}}}},
      {"update available, automatic updates on",
       with_update("available", "A signed update is available.", true), {{"install", {{"shown", false}}}}},
      {"update failed", with_update("error", "The update package could not be verified.", true),
       {{"updateStatus", "Update check or installation could not finish."},
        {"updateError", "The update package could not be verified."},
        {"check", {{"text", "Check for updates"}, {"disabled", false}}}}},
  };
}

// Only the expected keys (and, inside objects, only their expected keys).
void expect_shown(const json& shown, const json& expected, const std::string& where) {
  // Walks only the expected keys: for "pair": {"shown": false} it descends and compares
  // shown["pair"]["shown"], reporting the path "pair.shown" on a mismatch; a missing key ends only
  // this call.
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(shown.contains(key)) << where << key;
    if (value.is_object()) {
      expect_shown(shown[key], value, where + key + ".");
    } else {
      EXPECT_EQ(shown[key], value) << where << key;
    }
  }
}

using PageRender = PageTest;

TEST_F(PageRender, ShowsEachViewOfTheComputerAndTheUpdates) {
  // The edit copy is loaded once, from the first view: automatic updates off.
  auto first = views::fresh();
  first.config.automatic_updates = false;
  open_with(first);
  // Every case is a poll on the page opened with the first view, not a fresh page.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    show(c.view);
    expect_shown(json::parse(host->eval(kShown)), c.expected, "");
  }

  // An unsaved change of the choice holds the installation back until saved.
  show(with_update("available", "An update is available.", false));
  // Changing the automatic-updates choice without saving disables the install button and shows the
  // notice and the save button.
  host->click("automatic-updates");
  EXPECT_TRUE(disabled("install-update"));
  EXPECT_FALSE(hidden("update-preference-status"));
  EXPECT_FALSE(hidden("save-update-settings"));
}

TEST_F(PageRender, ShowsTheTaskAwaitingApprovalWithOnlyTheTaskControlsUsable) {
  auto view = views::approval_waiting();
  open_with(view);
  EXPECT_FALSE(hidden("activity"));
  EXPECT_EQ(text("task-title"), "Fix the failing sign-up test");
  EXPECT_EQ(text("task-status"), "Claude Code · website · Your approval is needed on this computer.");
  EXPECT_EQ(text("task-history"), "Agent session history: saved.");
  EXPECT_TRUE(hidden("task-auto-approval"));
  EXPECT_FALSE(hidden("approval"));
  EXPECT_EQ(text("approval-title"), "Run npm test");
  EXPECT_EQ(text("approval-details"), "npm test -- --runInBand");
  // While a task waits, the settings controls are disabled, including every field and button in
  // the folder rows.
  for (const char* id : {"save", "add-folder", "disconnect", "name", "api-root", "codex-model", "autostart"}) {
    EXPECT_TRUE(disabled(id)) << id;
  }
  EXPECT_TRUE(host->truth("[...document.querySelectorAll('#folders input, #folders button')].every((c) => c.disabled)"));
  // The task's own controls and the dashboard link stay usable.
  for (const char* id : {"stop", "approve", "deny", "open-dashboard"}) EXPECT_FALSE(disabled(id)) << id;

  view.active->auto_approve = true;
  view.active->save_agent_history = false;
  // The count line is singular only for 1: 0 actions, 1 action, 2 actions.
  for (auto [count, line] : {std::pair{0u, "0 actions"}, {1u, "1 action"}, {2u, "2 actions"}}) {
    view.active->auto_approved_actions = count;
    show(view);
    EXPECT_EQ(text("task-auto-approval"),
              std::string("Auto-approval enabled for this task · ") + line + " approved automatically");
  }
  EXPECT_EQ(text("task-history"), "Agent session history: temporary. Tidewell still keeps this task’s result.");
  // With another agent and a running status, the status line and the history line both change.
  view.active->agent = "antigravity";
  view.active->status = "running";
  show(view);
  EXPECT_EQ(text("task-status"), "Antigravity · website · Working on your task");
  EXPECT_EQ(text("task-history"), "Antigravity manages its session history. Temporary sessions are unavailable.");
}

TEST_F(PageRender, OutputFollowsOnlyFromTheBottomAndSelectionsSurviveAPoll) {
  auto view = views::approval_waiting();
  std::string output;
  // Eighty lines make the block taller than its box, so it can be scrolled away from the bottom.
  for (int line = 1; line <= 80; ++line) output += "line " + std::to_string(line) + "\n";
  view.active->output = output;
  open_with(view);
  const std::string at_bottom = "(() => { const o = document.getElementById('output');"
                                " return o.scrollTop + o.clientHeight >= o.scrollHeight - 1; })()";
  EXPECT_TRUE(host->truth(at_bottom)) << "an empty block is at its bottom, so the first text is followed";
  view.active->output += "line 81\n";
  show(view);
  EXPECT_TRUE(host->truth(at_bottom)) << "at the bottom, new output is followed";

  // A scroll position of 40 is above the bottom, so the next line must not move it.
  host->eval("document.getElementById('output').scrollTop = 40");
  view.active->output += "line 82\n";
  show(view);
  EXPECT_EQ(host->eval("document.getElementById('output').scrollTop"), "40") << "reading further up stays put";

  // A selection in the output, then in the approval details, survives a poll
  // that brings the same text.
  for (const char* id : {"output", "approval-details"}) {
    // Selects the whole contents of the block, replacing any earlier selection.
    host->eval(std::string("(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('") +
               id + "')); getSelection().removeAllRanges(); getSelection().addRange(r); })()");
    const std::string selected = host->eval("getSelection().toString()");
    // The selection must hold text, or the check after the poll would prove nothing.
    ASSERT_NE(selected, "\"\"");
    show(view);
    // A poll that brings the same text must leave the selected text unchanged.
    EXPECT_EQ(host->eval("getSelection().toString()"), selected) << id;
  }
}

TEST_F(PageRender, ShowsMarkupAndScriptFromTheReceiverAsText) {
  // Each part would show itself if run: the image's handler and the script each set
  // window.__injected, and the bold element would exist.
  const std::string markup = "<img src=x onerror=\"window.__injected=1\"><b>bold</b><script>window.__injected=2</script>";
  auto view = views::approval_waiting();
  view.connection = markup;
  view.config.name = markup;
  view.config.workspaces = {{"w-1", markup, "/home/ana/<i>code</i>"}};
  view.error = markup;
  view.last_result = markup;
  view.active->title = markup;
  view.active->workspace = markup;
  view.active->output = markup;
  view.active->approval->title = markup;
  view.active->approval->details = markup;
  view.update.phase = "error";
  view.update.message = markup;
  view.update.current_version = markup;
  view.last_agent_session = model::SavedAgentSession{"task-1", markup, "s-1", "/usr/bin/claude", "/home/ana"};
  open_with(view);

  for (const char* id : {"status", "error", "task-title", "output", "approval-title", "approval-details", "update-error"}) {
    EXPECT_EQ(text(id), markup) << id;
  }
  EXPECT_EQ(text("last-result"), "Last task: " + markup);
  EXPECT_EQ(text("task-status"), "Claude Code · " + markup + " · Your approval is needed on this computer.");
  EXPECT_EQ(text("receiver-version"), "Version " + markup);
  // value() parses the JSON answer, so the field holds the markup as raw text.
  EXPECT_EQ(value("name"), markup);
  EXPECT_EQ(host->eval("document.querySelector('#folders input').value"), json(markup).dump());
  // The path keeps its tags as literal characters.
  EXPECT_EQ(host->eval("document.querySelector('#folders .folder-path').textContent"), "\"/home/ana/<i>code</i>\"");
  // No element came with the texts: the policy would have blocked a handler
  // silently, so the document itself is checked.
  EXPECT_EQ(host->eval("document.querySelectorAll('#app img, #app script, #app b, #app i').length"), "0");
  EXPECT_EQ(host->eval("window.__injected === undefined"), "true");
}

TEST_F(PageRender, ShowsTheSavedClaudeSessionOnlyBetweenTasks) {
  const std::string button = "open-claude-session";
  const std::string limitation = "open-claude-limitation";
  struct SessionCase {
    const char* name;
    std::optional<std::string> title;
    bool can_open;
    bool task_running;
    std::string shown_title;  // empty: the notice is hidden
  };
  const std::vector<SessionCase> session_cases = {
      {"titled, openable", "Fix the failing sign-up test", true, false,
       "Fix the failing sign-up test — saved in Claude Code history."},
      {"untitled, not openable here", std::nullopt, false, false,
       "Last completed Claude run is saved in Claude Code history."},
      {"while a task runs", "Fix the failing sign-up test", true, true, ""},
  };
  // Opened with no saved session, the notice starts hidden.
  open_with(views::paired_ready());
  EXPECT_TRUE(hidden("saved-session")) << "no saved session";
  for (const auto& c : session_cases) {
    SCOPED_TRACE(c.name);
    // The running case uses the waiting-task view, in which the notice must stay hidden.
    auto view = c.task_running ? views::approval_waiting() : views::paired_ready();
    view.last_agent_session = model::SavedAgentSession{"task-1", c.title, "s-1", "/usr/bin/claude", "/home/ana"};
    view.can_open_claude_session = c.can_open;
    show(view);
    // The notice is hidden exactly when the case expects no title.
    EXPECT_EQ(hidden("saved-session"), c.shown_title.empty());
    if (c.shown_title.empty()) continue;
    EXPECT_EQ(text("saved-session-title"), c.shown_title);
    // The open button and the limitation note never show together; which one shows follows
    // can_open.
    EXPECT_EQ(hidden(button), !c.can_open);
    EXPECT_EQ(hidden(limitation), c.can_open);
    EXPECT_EQ(text(limitation), "Opening saved sessions from this receiver is currently available on macOS. You can "
                                "resume this saved run from Claude Code on this computer.");
    if (c.can_open) {
      host->clear_calls();
      host->click(button);
      // Opening sends open_claude_session with the saved task's id.
      EXPECT_THAT(host->arguments_of("open_claude_session"), ::testing::ElementsAre(R"({"taskId":"task-1"})"));
    }
  }
}

// Bidirectional controls, zero-width, format and tag characters would make
// one text read as another; where a person acts on a text, each shows as a
// marker. An emoji keeps the joiners, selectors and tags it is made of.
TEST_F(PageRender, ShowsCharactersThatDisguiseATextAsMarkers) {
  // Each text gets one character of this kind, in task, approval, folder, search folder, agent
  // path and shared project fields.
  auto view = views::approval_waiting();
  view.active->title = "Tidy\u200B up";
  view.active->workspace = "web\u2067site";
  view.active->approval->title = "invoice\u202Efdp.sh";
  view.active->approval->details = "rm -rf \u2066/\u2069 \uFEFF\u200D\u061C\u200E";
  view.config.workspaces = {{"w-1", "website", "/home/\u202Bana"}};
  view.config.project_search_roots = {"/srv/\u2060projects"};
  view.agents[0].path = "/usr/bin/\u200Fcodex";
  view.project_catalog.projects = {{"p", "shop\u202Aping", "/srv/\u202Cshop", "folder", std::nullopt}};
  open_with(view);
  host->click("open-discovery");
  // Every details element is opened so the texts in closed sections are shown as well.
  host->eval("document.querySelectorAll('details').forEach((d) => { d.open = true; })");
  EXPECT_EQ(text("task-title"), "Tidy<U+200B> up");
  EXPECT_EQ(text("task-status"), "Claude Code · web<U+2067>site · Your approval is needed on this computer.");
  EXPECT_EQ(text("approval-title"), "invoice<U+202E>fdp.sh");
  EXPECT_EQ(text("approval-details"), "rm -rf <U+2066>/<U+2069> <U+FEFF><U+200D><U+061C><U+200E>");

  // Soft hyphen, invisible times, tags; then emoji: with a variation
  // selector, a skin tone and joiner, a tag flag and a keycap, and last a
  // flag followed by tags that make no recommended flag.
  const std::pair<const char*, const char*> details[] = {
      {"pay\u00ADpal a\u2062b x\U000E0041\U000E0042y", "pay<U+00AD>pal a<U+2062>b x<U+E0041><U+E0042>y"},
      {"\u2764\uFE0F \U0001F469\U0001F3FD\u200D\U0001F4BB "
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F 1\uFE0F\u20E3",
       "\u2764\uFE0F \U0001F469\U0001F3FD\u200D\U0001F4BB "
       "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F 1\uFE0F\u20E3"},
      {"\U0001F3F4\U000E0072\U000E006D\U000E007F", "\U0001F3F4<U+E0072><U+E006D><U+E007F>"},
  };
  // Each pair is shown by a poll in the approval details and must come out in its marked form; the
  // emoji pair comes back unchanged.
  for (const auto& [shown, marked] : details) {
    view.active->approval->details = shown;
    show(view);
    EXPECT_EQ(text("approval-details"), marked);
  }
  // Paths, the agent path and the shared list are marked the same way.
  EXPECT_EQ(host->eval("document.querySelector('#folders .folder-path').textContent"), "\"/home/<U+202B>ana\"");
  EXPECT_EQ(host->eval("document.querySelector('#scan-roots .project-path').textContent"),
            "\"/srv/<U+2060>projects\"");
  EXPECT_EQ(text("codex-path"), "/usr/bin/<U+200F>codex");
  EXPECT_EQ(host->eval("document.querySelector('#shared-project-list').textContent"),
            "\"shop<U+202A>ping/srv/<U+202C>shop\"");

  // With no task, the saved session notice shows, and its title is marked too.
  view.active.reset();
  view.last_agent_session = model::SavedAgentSession{"task-1", "Run\u202E", "s-1", "/usr/bin/claude", "/home/ana"};
  show(view);
  EXPECT_EQ(text("saved-session-title"), "Run<U+202E> — saved in Claude Code history.");
  // Search results arriving from a scan reply are marked both in the visible text and in the
  // checkbox label.
  host->answer_next("scan_projects", R"({"projects":[{"id":"p-1","name":"a\u202Eb","path":"/c\u200Bd",)"
                                     R"("source":"folder","reason":""}],"warnings":[],"truncated":false})");
  host->click("find-projects");
  EXPECT_EQ(host->eval("document.querySelector('#project-candidates .project-description').textContent"),
            "\"a<U+202E>b/c<U+200B>d\"");
  EXPECT_EQ(host->eval("document.querySelector('#project-candidates input').getAttribute('aria-label')"),
            "\"Select a<U+202E>b at /c<U+200B>d\"");
}

}  // namespace
}  // namespace tidewell::testing
