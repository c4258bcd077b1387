// The agent cards: what each detection result shows, the platform's setup
// texts, and the edits that wait for "Save settings".

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What one agent's card shows.
std::string card(const std::string& kind) {
  // Builds a JavaScript expression that the host evaluates in the page. Each element id is the
  // kind plus a suffix, for example "codex-status". The helper `line` yields null for a hidden
  // element, so an expected nullptr means "not shown". The result is an object that eval returns
  // as JSON text.
  return "(() => { const el = (s) => document.getElementById('" + kind + "' + s);"
         " const line = (s) => el(s).hidden ? null : el(s).textContent;"
         " return { badge: el('-status').textContent, classes: el('-status').className,"
         " auth: line('-auth'), signedIn: el('-auth').classList.contains('signed-in'), guidance: line('-guidance'),"
         " message: line('-message'), setup: !el('-setup').hidden, repair: !el('-repair-guide').hidden,"
         " path: el('-path').textContent }; })()";
}

// One row of the detection table. `expected` names only the keys that row checks; keys left out
// are not compared.
struct AgentCase {
  const char* name;
  // The "none" entry is never sent to the page; the test leaves the agent list empty and reads the
  // codex card.
  model::AgentInfo entry;  // kind "none": no entry at all
  // True shows the view while an agent scan is running.
  bool scanning;
  json expected;
};

// Returns a copy of the entry with its message replaced, so a table row stays a single expression.
model::AgentInfo with_message(model::AgentInfo info, std::string message) {
  info.message = std::move(message);
  return info;
}

// In the "not installed" row a message is set but expected hidden, whereas "check failed" shows
// its message. The "scanning" row shows that a running scan overrides a detected, signed-in entry:
// the badge reads "Checking…" and signedIn is false.
std::vector<AgentCase> agent_cases() {
  return {
      {"detected and signed in", views::agent("codex", "detected", "signed_in"), false,
       {{"badge", "Detected"}, {"classes", "agent-status detected"}, {"auth", "Signed in on this computer"},
        {"signedIn", true}, {"guidance", nullptr}, {"setup", false}, {"repair", false}}},
      {"Codex with sign-in unknown", views::agent("codex", "detected", "unknown"), false,
       {{"auth", "Sign-in not checked"}, {"signedIn", false},
        {"guidance", "Check sign-in in your terminal. Run codex login to sign in, then Scan again."},
        {"repair", true}}},
      {"Antigravity with sign-in unknown", views::agent("antigravity", "detected", "unknown"), false,
       {{"guidance", "Sign-in is checked when a task starts. If needed, run agy acp --login in your terminal to sign in."},
        {"repair", true}}},
      {"sign-in required", views::agent("claude", "detected", "sign_in_required"), false,
       {{"auth", "Sign-in required"}, {"guidance", "Run claude auth login to sign in, then Scan again."},
        {"repair", true}, {"setup", false}}},
      {"not installed", with_message(views::agent("claude", "not_installed", "unknown"), "not on PATH"), false,
       {{"badge", "CLI not found"}, {"classes", "agent-status not_installed"}, {"auth", nullptr},
        {"message", nullptr}, {"guidance", "Claude Code CLI was not found. Follow these steps to use this agent."},
        {"setup", true}, {"repair", false}, {"path", "No executable found."}}},
      {"executable missing", views::agent("codex", "missing", "unknown"), false,
       {{"badge", "Executable missing"}, {"classes", "agent-status missing"}, {"auth", nullptr},
        {"guidance", "Choose another executable or use automatic detection in Advanced agent settings, then Save settings."},
        {"setup", false}, {"repair", true}, {"path", "/usr/local/bin/codex"}}},
      {"check failed", with_message(views::agent("codex", "error", "unknown"), "The agent check timed out."), false,
       {{"badge", "Could not verify"}, {"classes", "agent-status error"}, {"message", "The agent check timed out."},
        {"guidance", "Check the installation in your terminal, then Scan again. You can choose an executable in "
                     "Advanced agent settings."},
        {"repair", true}}},
      {"no entry", model::AgentInfo{"none", "", {}, {}, "", {}, {}}, false,
       {{"badge", "Checking…"}, {"classes", "agent-status"}, {"auth", nullptr}, {"guidance", nullptr},
        {"setup", false}, {"repair", false}, {"path", "No executable found."}}},
      {"scanning", views::agent("codex", "detected", "signed_in"), true,
       {{"badge", "Checking…"}, {"classes", "agent-status"}, {"auth", "Checking installation and sign-in…"},
        {"signedIn", false}, {"guidance", nullptr}, {"setup", false}, {"repair", false},
        {"path", "/usr/local/bin/codex"}}},
      {"scanning with no entry", model::AgentInfo{"none", "", {}, {}, "", {}, {}}, true,
       {{"badge", "Checking…"}, {"path", "Looking for an installed command…"}}},
  };
}

// Compares only the keys named in `expected`; `at` throws for a key the card did not return, and
// the key is streamed so a failure names it.
void expect_card(const json& shown, const json& expected) {
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(shown.at(key), value) << key;
}

using AgentCards = PageTest;

TEST_F(AgentCards, ShowEachDetectionResult) {
  // The page is opened once and each case only shows a new view, so every row is rendered over the
  // previous row's card and must not keep anything from it.
  open_with(views::paired_ready());
  for (const auto& c : agent_cases()) {
    SCOPED_TRACE(c.name);
    // Rows without an entry are read from the codex card, since the view then has no agent at all.
    const std::string kind = c.entry.agent == "none" ? "codex" : c.entry.agent;
    auto view = views::paired_ready();
    // The list is emptied first so that only this row's entry, or none, reaches the page.
    view.agents.clear();
    if (c.entry.agent != "none") view.agents.push_back(c.entry);
    view.scanning_agents = c.scanning;
    show(view);
    expect_card(json::parse(host->eval(card(kind))), c.expected);
  }
}

struct PlatformCase {
  // A null expected json for an agent means that card is not checked for this platform, as the
  // `continue` in the loop below shows.
  const char* reply;  // nullptr: the question is refused
  json codex, claude, antigravity;
};

TEST_F(AgentCards, SetupTextsFollowThePlatform) {
  // Builds the texts expected on one card; a null command or prerequisite means that element is
  // hidden.
  auto guide = [](const std::string& label, const char* command, const char* prerequisite, const std::string& login) {
    return json{{"label", label}, {"command", command ? json(command) : json(nullptr)},
                {"prerequisite", prerequisite ? json(prerequisite) : json(nullptr)}, {"login", login}};
  };
  // The Linux reply and a refused platform question both expect these neutral texts for Codex and
  // Antigravity.
  const json neutral_codex = guide("Install Codex CLI using the official installation guide.", nullptr, nullptr,
                                   "Open a new terminal window and sign in with your ChatGPT account:");
  const json neutral_antigravity = guide("Install Antigravity CLI using the official installation guide.", nullptr,
                                         nullptr, "Open a new terminal window and sign in with your Google account:");
  const std::vector<PlatformCase> cases = {
      {"\"windows\"",
       guide("Install Codex CLI in Windows PowerShell:", "npm install -g @openai/codex",
             "Requires Node.js and npm. The official guide also offers a standalone installer.",
             "Open a new PowerShell window and sign in with your ChatGPT account:"),
       guide("Install Claude Code CLI in Windows PowerShell:", "winget install --id Anthropic.ClaudeCode --exact",
             "Requires Windows Package Manager (WinGet). Other install options are in the official guide.",
             "Open a new PowerShell window and sign in with your Claude account:"),
       guide("Install Antigravity CLI using the official Windows guide.", nullptr, nullptr,
             "Open a new PowerShell window and sign in with your Google account:")},
      {"\"macos\"",
       guide("Install Codex CLI in Terminal on this Mac:", "brew install --cask codex",
             "Requires Homebrew. The official guide also offers a standalone installer.",
             "Open a new terminal window and sign in with your ChatGPT account:"),
       guide("Install Claude Code CLI in Terminal on this Mac:", "brew install --cask claude-code",
             "Requires Homebrew. Other install options are in the official guide.",
             "Open a new terminal window and sign in with your Claude account:"),
       guide("Install Antigravity CLI using the official macOS guide.", nullptr, nullptr,
             "Open a new terminal window and sign in with your Google account:")},
      {"\"linux\"", neutral_codex, nullptr, neutral_antigravity},
      {nullptr, neutral_codex, nullptr, neutral_antigravity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "refused");
    // Each case gets a new host, because the platform reply has to be queued before open_with
    // opens the page.
    host = std::make_unique<PageHost>();
    if (c.reply) {
      host->answer_next("receiver_platform", c.reply);
    } else {
      host->refuse_next("receiver_platform", "The platform is unknown.");
    }
    auto view = views::fresh();
    view.agents = {views::agent("codex", "not_installed", "unknown"), views::agent("claude", "not_installed", "unknown"),
                   views::agent("antigravity", "not_installed", "unknown")};
    open_with(view);
    // Each pair holds a card id and the texts expected on it; a null expectation skips the card.
    for (const auto& [kind, expected] : {std::pair{"codex", c.codex}, {"claude", c.claude}, {"antigravity", c.antigravity}}) {
      if (expected.is_null()) continue;
      // Copied into a std::string so it can be joined with the script text.
      const std::string k = kind;
      json shown = json::parse(host->eval(
          "(() => { const el = (s) => document.getElementById('" + k + "' + s);"
          " return { label: el('-install-label').textContent,"
          " command: el('-install-command').hidden ? null : el('-install-command').textContent,"
          " prerequisite: el('-install-prerequisite').hidden ? null : el('-install-prerequisite').textContent,"
          " login: el('-login-label').textContent }; })()"));
      EXPECT_EQ(shown, expected) << kind;
    }
    // Antigravity's install command stays hidden on every platform, including the refused case.
    EXPECT_TRUE(hidden("antigravity-install-command"));
    // A refused platform question must not raise any script error on the page.
    EXPECT_TRUE(host->page_errors().empty());
  }
}

TEST_F(AgentCards, ExecutableAndApprovalEditsWaitForSave) {
  auto view = views::paired_ready();
  // Claude starts with a saved executable and saved auto-approval, while Codex has no saved path,
  // which is why its automatic-detection button starts disabled.
  view.config.claude_path = "/opt/claude/bin/claude";
  view.config.auto_approve_agents = {"claude"};
  view.agents = {views::agent("codex", "detected", "signed_in"), views::agent("claude", "detected", "signed_in"),
                 views::agent("antigravity", "detected", "unknown")};
  open_with(view);
  EXPECT_FALSE(hidden("claude-auto-approve-status"));
  EXPECT_EQ(text("claude-auto-approve-status"), "Auto-approval enabled on this computer");
  EXPECT_TRUE(disabled("auto-codex")) << "automatic detection is already in use";

  // The chosen executable comes back as a JSON string.
  host->answer_next("choose_agent", "\"/opt/tools/codex\"");
  host->click("choose-codex");
  // Choosing an executable only marks the card pending; nothing is checked until the settings are
  // saved.
  json shown = json::parse(host->eval(card("codex")));
  EXPECT_EQ(shown["badge"], "Pending save");
  EXPECT_EQ(shown["classes"], "agent-status pending");
  EXPECT_EQ(shown["auth"], "Save settings to check this selection.");
  EXPECT_EQ(shown["path"], "/opt/tools/codex");
  EXPECT_EQ(text("codex-selection"), "/opt/tools/codex");
  EXPECT_FALSE(hidden("codex-pending"));
  EXPECT_EQ(text("agent-scan-status"), "Executable changes are not saved. Save settings to check the new selection.");

  // Automatic detection for a saved path is an edit too; for none saved, the
  // card returns to what is saved.
  host->click("auto-claude");
  EXPECT_EQ(json::parse(host->eval(card("claude")))["path"], "Automatic detection will be used after saving.");
  EXPECT_EQ(text("claude-status"), "Pending save");
  EXPECT_TRUE(disabled("auto-claude"));
  host->answer_next("choose_agent", "\"/opt/agy\"");
  host->click("choose-antigravity");
  host->click("auto-antigravity");
  EXPECT_EQ(text("antigravity-status"), "Detected");
  EXPECT_TRUE(hidden("antigravity-pending"));

  // Ticking auto-approval is also pending: the pending note shows and the saved-status line is
  // hidden.
  host->click("codex-auto-approve");
  EXPECT_FALSE(hidden("codex-auto-approve-pending"));
  EXPECT_TRUE(hidden("codex-auto-approve-status"));

  // Polls keep the edits; nothing was sent.
  show(view);
  EXPECT_EQ(text("codex-status"), "Pending save");
  EXPECT_TRUE(host->truth("document.getElementById('codex-auto-approve').checked"));
  EXPECT_EQ(host->count("save_settings"), 0u);

  host->click("save");
  ASSERT_EQ(host->count("save_settings"), 1u);
  const std::string saved = host->arguments_of("save_settings")[0];
  // The saved list keeps claude and appends codex after it. Codex gets the chosen path, Claude's
  // automatic detection is sent as null, and Antigravity's reverted edit is sent as its saved
  // value, null.
  EXPECT_THAT(saved, HasSubstr(R"("autoApproveAgents":["claude","codex"])"));
  EXPECT_THAT(saved, HasSubstr(R"("codexPath":"/opt/tools/codex")"));
  EXPECT_THAT(saved, HasSubstr(R"("claudePath":null)"));
  EXPECT_THAT(saved, HasSubstr(R"("antigravityPath":null)"));
}

TEST_F(AgentCards, ScanAgainShowsItsRunAndWaitsForTheTask) {
  open_with(views::paired_ready());
  // The scan is held, so the running texts can be read before any answer arrives.
  host->hold_next("scan_agents");
  host->click("scan-agents");
  EXPECT_EQ(text("scan-agents"), "Scanning…");
  EXPECT_EQ(text("codex-status"), "Checking…");
  EXPECT_EQ(text("agent-scan-status"), "Checking installed agents and sign-in…");
  // Answering the held scan with a refusal restores the button and the card, and puts the sentence
  // in the error line.
  host->release_refusal("scan_agents", "Agent detection is already running.");
  EXPECT_EQ(text("scan-agents"), "Scan again");
  EXPECT_EQ(text("codex-status"), "Detected");
  EXPECT_EQ(text("error"), "Agent detection is already running.");

  // While a task waits for approval, scanning is disabled and a note says when it becomes possible
  // again.
  show(views::approval_waiting());
  EXPECT_TRUE(disabled("scan-agents"));
  EXPECT_FALSE(hidden("agent-scan-status"));
  EXPECT_EQ(text("agent-scan-status"), "You can scan again after the current task finishes.");
}

TEST_F(AgentCards, ShowAgentTextsAsText) {
  // If this string were inserted as markup it would create img and b elements and its onerror
  // handler would set window.__injected; both are checked at the end of this test.
  const std::string markup = "<img src=x onerror=\"window.__injected=1\"><b>x</b>";
  auto view = views::paired_ready();
  view.agents = {views::agent("codex", "error", "unknown"), views::agent("claude", "detected", "signed_in"),
                 views::agent("antigravity", "detected", "unknown")};
  for (auto& agent : view.agents) {
    agent.path = "/opt/" + markup;
    agent.version = markup;
    agent.message = markup;
    agent.source = markup;
  }
  view.config.codex_path = "/opt/" + markup;
  open_with(view);
  // Each agent field must come back as exactly the string that was set.
  EXPECT_EQ(text("codex-message"), markup);
  EXPECT_EQ(text("claude-version"), markup);
  EXPECT_EQ(text("claude-path"), "/opt/" + markup);
  // The source line is shown with the prefix "Found via ".
  EXPECT_EQ(text("claude-source"), "Found via " + markup);
  EXPECT_EQ(text("codex-selection"), "/opt/" + markup);
  // eval returns JSON text, so the count reads "0" and the boolean reads "true".
  EXPECT_EQ(host->eval("document.querySelectorAll('#app img, #app b').length"), "0");
  EXPECT_EQ(host->eval("window.__injected === undefined"), "true");
}

TEST_F(AgentCards, EachSetupGuideButtonOpensItsOwnAgentsGuide) {
  auto view = views::paired_ready();
  open_with(view);
  // Not-installed cards show an install-guide button and cards that failed their check show a
  // repair-guide button; both kinds are tested in turn on the same page.
  for (const char* status : {"not_installed", "error"}) {
    SCOPED_TRACE(status);
    view.agents = {views::agent("codex", status, "unknown"), views::agent("claude", status, "unknown"),
                   views::agent("antigravity", status, "unknown")};
    show(view);
    const std::string guide = std::string(status) == "error" ? "-repair-guide" : "-install-guide";
    host->clear_calls();
    for (const char* kind : {"codex", "claude", "antigravity"}) {
      ASSERT_FALSE(hidden(kind + guide)) << kind;
      host->click(kind + guide);
    }
    // Each button sends open_agent_setup naming its own agent, in the order the buttons were
    // clicked.
    EXPECT_THAT(host->arguments_of("open_agent_setup"),
                ElementsAre(R"({"agent":"codex"})", R"({"agent":"claude"})", R"({"agent":"antigravity"})"));
  }
}

}  // namespace
}  // namespace tidewell::testing
