// The window's right-click menu: none on the page, whose web view would
// offer Back, Forward and Reload; a text field keeps its editing entries.

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

using PageMenu = PageTest;

TEST_F(PageMenu, OnlyTextFieldsHaveAMenuAndItOnlyEdits) {
  open_with(views::approval_waiting());
  for (const char* id : {"pair-help", "task-title", "approval-details", "approve", "output"}) {
    EXPECT_THAT(host->right_click(id), IsEmpty()) << id;
  }
  show(views::paired_ready());
  EXPECT_THAT(host->right_click("name"), AllOf(Contains("copy"), Contains("paste"), Not(Contains("reload")),
                                               Not(Contains("go-back")), Not(Contains("go-forward")),
                                               Not(Contains("stop"))));
}

}  // namespace
}  // namespace tidewell::testing
