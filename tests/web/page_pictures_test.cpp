// Pictures of the whole page in its main states, for review; they land in
// the build tree's picture folder. Each is taken from a page opened on its
// state, so the settings it shows (the task folders) are that state's too.

#include <cairo.h>

#include <fstream>
#include <iterator>
#include <set>

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

using PagePictures = PageTest;

TEST_F(PagePictures, ShowTheMainStatesOfThePage) {
  auto expired = views::paired_ready();
  expired.pairing->expires_at = "2000-01-01T00:00:00Z";
  expired.error = "Cannot reach Tidewell. Waiting for a connection.";
  expired.connection = "Connection unavailable";

  const std::vector<std::pair<std::string, model::ReceiverStateView>> states = {
      {"new", views::fresh()},
      {"pairing-code", views::pending_code()},
      {"paired-and-ready", views::paired_ready()},
      {"approval-waiting", views::approval_waiting()},
      {"expired-with-error", expired},
  };
  std::set<std::string> pictures;
  for (const auto& [name, view] : states) {
    SCOPED_TRACE(name);
    host = std::make_unique<PageHost>();
    open_with(view);
    // The page shows the state's own folders, task and notices.
    EXPECT_EQ(host->eval("document.querySelectorAll('#folders .folder').length"),
              std::to_string(view.config.workspaces.size()));
    EXPECT_EQ(hidden("activity"), !view.active.has_value());
    EXPECT_EQ(hidden("pair-code"), !(view.pairing && !view.pairing->paired));
    EXPECT_EQ(hidden("error"), !view.error.has_value());
    const int page_height = std::stoi(host->eval("document.documentElement.scrollHeight"));

    auto path = host->picture(name);
    cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 640);
    EXPECT_EQ(cairo_image_surface_get_height(picture), page_height) << "the whole page, not the window";
    cairo_surface_destroy(picture);
    EXPECT_TRUE(pictures.insert(bytes_of(path)).second) << "the same picture as another state's";
    EXPECT_THAT(host->page_errors(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace tidewell::testing
