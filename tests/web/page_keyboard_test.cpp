// The page by real key presses: GDK key events sent to the window.

#include <gdk/gdkkeysyms.h>

#include <map>

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using nlohmann::json;

// Every control a person can reach, in layout order: visible and enabled
// buttons, fields, boxes, summaries and setup commands.
constexpr const char* kReachable = R"JS([...document.querySelectorAll(
    "#app button, #app input, #app summary, #app [tabindex='0']")]
  .filter((e) => e.getClientRects().length > 0 && !e.disabled && !e.closest("details:not([open]) > :not(summary)"))
  .map((e) => e.id || e.textContent.trim()))JS";

// Names the focused control the same way kReachable names its entries (id, else trimmed text), and
// gives null when focus sits on the body or nowhere, so the two lists can be compared entry by
// entry.
constexpr const char* kFocused =
    "(() => { const e = document.activeElement; return e === document.body || e === null ? null"
    " : e.id || e.textContent.trim(); })()";

using PageKeyboard = PageTest;

// Focus starts on the body, so the first Tab reaches the first reachable control; one Tab per
// expected entry must then walk the whole list in the same order, with no skips or extra stops.
TEST_F(PageKeyboard, TabVisitsEveryReachableControlInLayoutOrder) {
  auto view = views::paired_ready();
  // An agent that is not installed shows its setup guide, which adds setup commands with tabindex
  // 0 to the Tab order.
  view.agents[1] = views::agent("claude", "not_installed", "unknown");  // its setup guide shows
  open_with(view);
  // The expected order comes from the live document in this state, so it follows the layout rather
  // than a fixed list; the size check keeps a near-empty page from matching trivially.
  const json expected = json::parse(host->eval(kReachable));
  ASSERT_GT(expected.size(), 20u);
  json visited = json::array();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    host->press_key(GDK_KEY_Tab);
    visited.push_back(json::parse(host->eval(kFocused)));
  }
  EXPECT_EQ(visited, expected);

  // The focused control shows its outline.
  EXPECT_EQ(host->eval("getComputedStyle(document.activeElement).outlineStyle"), "\"solid\"");
  // eval answers with JSON text, so computed style strings come back quoted, as in "\"solid\"".
  EXPECT_EQ(host->eval("getComputedStyle(document.activeElement).outlineColor"), "\"rgb(139, 181, 161)\"");
}

// Tabbing from the install guide lands on the login command, and its whole text becomes the
// selection; after the selection is cleared, a click selects the whole text again.
TEST_F(PageKeyboard, SetupCommandsHoldTheirWholeTextWhenFocusedOrClicked) {
  auto view = views::paired_ready();
  view.agents[1] = views::agent("claude", "not_installed", "unknown");
  open_with(view);
  host->eval("document.getElementById('claude-install-guide').focus()");
  host->press_key(GDK_KEY_Tab);
  EXPECT_EQ(host->eval(kFocused), "\"claude-login-command\"");
  EXPECT_EQ(host->eval("getSelection().toString()"), "\"claude auth login\"");
  host->eval("getSelection().removeAllRanges(); document.getElementById('claude-login-command').click()");
  EXPECT_EQ(host->eval("getSelection().toString()"), "\"claude auth login\"");
}

// Each key must produce exactly one command call, so a key press that also set off a second
// activation would fail the count of 1.
TEST_F(PageKeyboard, EnterAndSpaceActOnceAndSpaceTicksAProject) {
  open_with(views::paired_ready());
  host->eval("document.getElementById('check-updates').focus()");
  host->press_key(GDK_KEY_Return);
  EXPECT_EQ(host->count("check_for_updates"), 1u);
  host->eval("document.getElementById('open-dashboard').focus()");
  host->press_key(GDK_KEY_space);
  EXPECT_EQ(host->count("open_web_dashboard"), 1u);

  host->click("open-discovery");
  // The reply is queued before the click, so the scan_projects call that find-projects sends
  // receives it.
  host->answer_next("scan_projects",
                    R"({"projects":[{"id":"p-1","name":"website","path":"/home/ana/code/website","source":"folder","reason":""}],)"
                    R"("warnings":[],"truncated":false})");
  host->click("find-projects");
  host->eval("document.querySelector('#project-candidates input').focus()");
  host->press_key(GDK_KEY_space);
  EXPECT_TRUE(host->truth("document.querySelector('#project-candidates input').checked"));
  // One project found and the one ticked by Space give "1 found · 1 selected".
  EXPECT_EQ(text("project-scan-status"), "1 found · 1 selected");
}

// After "stop", four Tabs must reach these controls in order; only the two scrollable blocks
// listed in names also get their label and scrolling checked.
TEST_F(PageKeyboard, TheApprovalDetailsAndTheOutputAreReachedNamedAndScrolledByKeys) {
  open_with(views::long_approval());
  // Starting the output at the top leaves room for Down to scroll it.
  host->eval("document.getElementById('output').scrollTop = 0");
  host->eval("document.getElementById('stop').focus()");
  const std::map<std::string, std::string> names = {{"approval-details", "Approval details"},
                                                    {"output", "Task output"}};
  for (const char* id : {"approval-details", "approve", "deny", "output"}) {
    SCOPED_TRACE(id);
    host->press_key(GDK_KEY_Tab);
    // A wrong focus ends the loop, since the key presses that follow would act on the wrong
    // element.
    ASSERT_EQ(host->eval(kFocused), json(id).dump());
    if (!names.contains(id)) continue;
    EXPECT_EQ(host->eval("document.activeElement.getAttribute('aria-label')"), json(names.at(id)).dump());
    const std::string page_scroll = host->eval("scrollY");
    host->press_key(GDK_KEY_Down);
    // The scroll is awaited with wait_until instead of read at once, as it may not be done when
    // the key press returns.
    host->wait_until("document.activeElement.scrollTop > 0");
    host->press_key(GDK_KEY_End);
    // The 1-pixel allowance covers a bottom position that falls between whole pixels.
    host->wait_until("(() => { const e = document.activeElement;"
                     " return e.scrollTop + e.clientHeight >= e.scrollHeight - 1; })()");
    // The page's scrollY, kept as text from before the keys, must be unchanged.
    EXPECT_EQ(host->eval("scrollY"), page_scroll) << "the keys scroll the block, not the page";
  }
}

TEST_F(PageKeyboard, FocusMovesOnWhenItsControlGoesAway) {
  auto view = views::paired_ready();
  // Two folders and two search roots give each list two rows, so the first "Remove" has a row to
  // hand focus to and the second has none.
  view.config.workspaces = {{"w-1", "website", "/home/ana/code/website"}, {"w-2", "api", "/home/ana/code/api"}};
  view.config.project_search_roots = {"/home/ana/code", "/srv/projects"};
  open_with(view);

  // "Keep connected" closes the question; the focus returns to "Disconnect".
  host->eval("document.getElementById('disconnect').focus()");
  // Return on "Disconnect" opens the question with the focus on its cancel button; a second Return
  // cancels it.
  host->press_key(GDK_KEY_Return);
  ASSERT_EQ(host->eval(kFocused), "\"cancel-disconnect\"");
  host->press_key(GDK_KEY_Return);
  EXPECT_TRUE(hidden("disconnect-confirm"));
  EXPECT_EQ(host->eval(kFocused), "\"disconnect\"");

  // A folder's "Remove" hands the focus to the "Remove" of the row that takes
  // its place, and after the last row to the button that adds a folder.
  host->click("open-discovery");
  // The same sequence runs for the task folders with their add button and for the search folders
  // with theirs.
  for (auto [rows, add] : {std::pair{"#folders", "add-folder"}, {"#scan-roots", "add-scan-root"}}) {
    SCOPED_TRACE(rows);
    const std::string buttons = std::string("document.querySelectorAll('") + rows + " button')";
    host->eval(buttons + "[0].focus()");
    host->press_key(GDK_KEY_Return);
    // eval gives counts as JSON text, hence "1" and "0".
    ASSERT_EQ(host->eval(buttons + ".length"), "1");
    EXPECT_TRUE(host->truth(buttons + "[0] === document.activeElement"));
    host->press_key(GDK_KEY_Return);
    ASSERT_EQ(host->eval(buttons + ".length"), "0");
    EXPECT_EQ(host->eval(kFocused), json(add).dump());
  }
}

}  // namespace
}  // namespace tidewell::testing
