// The page's start: the template before the first read, the platform
// question, the policy it is served under, a failed first read, and the
// poll that runs only while the window shows the page.


#include "app/app_configuration.h"
#include "page/page_assets.h"
#include "web/sha256_base64.h"
#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using ::testing::HasSubstr;

using PageStart = PageTest;

TEST_F(PageStart, IsServedUnderThePolicyWithTheServedScriptsHash) {
  open_with(views::fresh());
  const app::PageFile* script = app::find_page_file(app::embedded_page(), "/assets/index.js");
  // The lookup is asserted rather than expected, since a missing embedded script would leave a
  // null pointer for the hash below.
  ASSERT_NE(script, nullptr);
  const std::string policy = host->served_policy();
  // The expected source is built from the hash of the exact bytes of the embedded index.js, so any
  // change to the script changes the policy the page must be served under.
  EXPECT_THAT(policy, HasSubstr("script-src 'self' 'sha256-" + sha256_base64(std::string(script->bytes)) + "'"));
  EXPECT_THAT(policy, HasSubstr("style-src 'self';"));
  // The fresh view has the connection "Not paired", so this status comes from the first read of
  // the state.
  EXPECT_EQ(text("status"), "Not paired");
}

TEST_F(PageStart, ShowsTheTemplateUntilTheFirstReadThenRecoversFromARefusedOne) {
  host->set_view(views::paired_ready());
  // Holding the first state read keeps it pending, so the checks after settle see only the
  // template's own texts.
  host->hold_next("receiver_state");
  host->open();
  host->settle();
  EXPECT_EQ(text("status"), "Starting…");
  for (const char* kind : {"codex", "claude", "antigravity"}) EXPECT_EQ(text(std::string(kind) + "-status"), "Checking…");
  EXPECT_EQ(text("update-status"), "Checking update settings…");
  // The platform question is asked once at start and is not held back by the pending state read.
  EXPECT_EQ(host->count("receiver_platform"), 1u);
  EXPECT_TRUE(hidden("error"));

  // A refused first read fills and shows the error box, but no view is applied, so the status
  // stays on the template text and the name field stays empty.
  host->release_refusal("receiver_state", "Cannot read the start-at-login setting.");
  EXPECT_FALSE(hidden("error"));
  EXPECT_EQ(text("error"), "Cannot read the start-at-login setting.");
  EXPECT_EQ(text("status"), "Starting…");
  EXPECT_EQ(value("name"), "");

  host->poll();
  // Two reads: the refused one at start and this poll, whose success hides the error and applies
  // the paired view.
  EXPECT_EQ(host->count("receiver_state"), 2u);
  EXPECT_TRUE(hidden("error"));
  EXPECT_EQ(text("status"), "Ready to receive tasks");
  EXPECT_EQ(value("name"), "Studio workstation");
  EXPECT_EQ(value("api-root"), "https://tidewell.example");
  EXPECT_EQ(text("codex-status"), "Detected");
}

TEST_F(PageStart, PollsOnlyWhileShownAndReadsAtOnceWhenShownAgain) {
  open_with(views::fresh());
  host->poll();
  // The read at open plus one poll make two.
  EXPECT_EQ(host->count("receiver_state"), 2u);

  host->hide_window();
  // Counts are cleared and the view is changed after hiding, so a zero count covers only the
  // hidden time, and any read would have changed the status.
  host->clear_calls();
  host->set_view(views::paired_ready());
  host->advance_clock(10000);
  EXPECT_EQ(host->count("receiver_state"), 0u);
  EXPECT_EQ(text("status"), "Not paired");

  // No clock moves: showing the window is what reads the state.
  host->show_window();
  // The wait watches the page, not the clock, so the single read counted next comes from showing
  // the window alone.
  host->wait_until("document.getElementById('status').textContent === 'Ready to receive tasks'");
  host->settle();
  EXPECT_EQ(host->count("receiver_state"), 1u);
  host->poll();
  EXPECT_EQ(host->count("receiver_state"), 2u);
}

}  // namespace
}  // namespace tidewell::testing
