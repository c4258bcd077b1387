// Pictures of the whole page in its main states, for review; they land in
// the build tree's picture folder.

#include <cairo.h>

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using PagePictures = PageTest;

TEST_F(PagePictures, ShowTheMainStatesOfThePage) {
  auto expired = views::paired_ready();
  expired.pairing->expires_at = "2000-01-01T00:00:00Z";
  expired.error = "Cannot reach Tidewell. Waiting for a connection.";
  expired.connection = "Connection unavailable";

  open_with(views::fresh());
  const std::vector<std::pair<std::string, model::ReceiverStateView>> states = {
      {"new", views::fresh()},
      {"pairing-code", views::pending_code()},
      {"paired-and-ready", views::paired_ready()},
      {"approval-waiting", views::approval_waiting()},
      {"expired-with-error", expired},
  };
  for (const auto& [name, view] : states) {
    show(view);
    auto path = host->picture(name);
    cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS) << name;
    EXPECT_EQ(cairo_image_surface_get_width(picture), 640) << name;
    EXPECT_GT(cairo_image_surface_get_height(picture), 780) << name << ": the whole page, not the window";
    cairo_surface_destroy(picture);
  }
}

}  // namespace
}  // namespace tidewell::testing
