// The style sheet in the real window: the layout at the window's default
// and minimum sizes, no sideways scrolling, the desktop's dark theme and
// animation settings, and pictures of the cards at both sizes.

#include <cairo.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>

#include "web/page_fixture.h"

namespace tidewell::testing {
namespace {

using nlohmann::json;

// Measures the layout and returns it as an object: the column count is the number of tracks in
// gridTemplateColumns, the third card spans when its width is within 1px of the grid's, the first
// two sit side by side when their tops match, and sideways is true when the document is wider than
// its viewport. It reads cards[2], so the page must have at least three agent cards.
constexpr const char* kLayout = R"JS((() => {
  const cards = [...document.querySelectorAll(".agent-card")];
  const grid = document.querySelector(".agents");
  const main = getComputedStyle(document.querySelector("main"));
  return {
    columns: getComputedStyle(grid).gridTemplateColumns.split(" ").length,
    thirdSpans: Math.abs(cards[2].offsetWidth - grid.clientWidth) <= 1,
    firstTwoSideBySide: cards[0].offsetTop === cards[1].offsetTop,
    padding: `${main.paddingTop} ${main.paddingLeft}`,
    code: getComputedStyle(document.getElementById("code")).fontSize,
    sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
  };
})())JS";

// A pending code, a task, and long unbroken texts everywhere they can come.
model::ReceiverStateView long_texts() {
  // One 300-character word with no place to break it; each text below gets it so that any box that
  // cannot wrap would widen the page.
  const std::string word(300, 'w');
  auto view = views::pending_code();
  view.config.workspaces = {{"w-1", word, "/home/ana/" + word}};
  view.connection = word;
  view.error = word;
  view.last_result = word;
  // views::agent gives the error and missing agents a path, and the loop below replaces every
  // agent's path and message with long ones.
  view.agents = {views::agent("codex", "error", "unknown"), views::agent("claude", "not_installed", "unknown"),
                 views::agent("antigravity", "missing", "unknown")};
  for (auto& agent : view.agents) {
    agent.message = word;
    agent.path = "/opt/" + word;
  }
  model::TaskView task;
  task.id = "t";
  task.title = word;
  task.agent = "codex";
  task.workspace = word;
  // A task that needs approval makes the approval block show, with the word in its title, output
  // and request.
  task.status = "needs_approval";
  task.output = word;
  task.approval = model::ApprovalRequest{"a", word, word};
  view.active = task;
  view.project_catalog.projects = {{"p", word, "/srv/" + word, "folder", std::nullopt}};
  view.project_catalog.error = word;
  return view;
}

using PageStyle = PageTest;

TEST_F(PageStyle, LaysOutAtTheDefaultAndTheMinimumSize) {
  // The reply is queued before the page opens, so the first platform question is answered with
  // this value.
  host->answer_next("receiver_platform", "\"windows\"");  // shows the long install commands
  open_with(long_texts());
  host->click("open-discovery");
  // Every details element is opened so that hidden contents also count toward the widths measured
  // next.
  host->eval("document.querySelectorAll('details').forEach((d) => { d.open = true; })");
  // eval returns JSON text; at this size the grid has two columns, with the third card alone
  // across the full width.
  json wide = json::parse(host->eval(kLayout));
  EXPECT_EQ(wide["columns"], 2);
  EXPECT_EQ(wide["firstTwoSideBySide"], true);
  EXPECT_EQ(wide["thirdSpans"], true);
  EXPECT_EQ(wide["padding"], "28px 28px");
  EXPECT_EQ(wide["code"], "29px");
  EXPECT_EQ(wide["sideways"], false);

  // At 480 by 560 the grid falls to one column and the padding and code size shrink, still with no
  // sideways scrolling.
  host->resize(480, 560);
  json narrow = json::parse(host->eval(kLayout));
  EXPECT_EQ(narrow["columns"], 1);
  EXPECT_EQ(narrow["padding"], "20px 15px");
  EXPECT_EQ(narrow["code"], "24px");
  EXPECT_EQ(narrow["sideways"], false);
  // eval returns JSON, so a string value keeps its quotes, as in "\"180px\"".
  EXPECT_EQ(host->eval("getComputedStyle(document.querySelector('.agent-text')).maxWidth"), "\"180px\"");
}

TEST_F(PageStyle, StaysLightUnderADarkDesktopTheme) {
  // The dark preference is set before the page opens and reset at the end, so later tests start
  // light.
  PageHost::prefer_dark_theme(true);
  open_with(views::paired_ready());
  // The page does see the dark preference, yet it keeps the light color scheme and its own fixed
  // text and background colors.
  EXPECT_TRUE(host->truth("matchMedia('(prefers-color-scheme: dark)').matches"));
  EXPECT_EQ(host->eval("getComputedStyle(document.documentElement).colorScheme"), "\"light\"");
  EXPECT_EQ(host->eval("getComputedStyle(document.body).color"), "\"rgb(32, 58, 54)\"");
  EXPECT_EQ(host->eval("getComputedStyle(document.querySelector('.agent-card h3')).color"), "\"rgb(32, 58, 54)\"");
  EXPECT_EQ(host->eval("getComputedStyle(document.getElementById('name')).color"), "\"rgb(35, 63, 52)\"");
  EXPECT_EQ(host->eval("getComputedStyle(document.getElementById('name')).backgroundColor"),
            "\"rgb(252, 253, 251)\"");
  EXPECT_EQ(host->eval("getComputedStyle(document.querySelector('.card.updates')).backgroundColor"), "\"rgb(255, 255, 255)\"");
  PageHost::prefer_dark_theme(false);
}

// Pixels of a picture that stand out from the white of the cards.
int dark_pixels(const std::filesystem::path& path) {
  // Returns the count of pixels whose luminance is below 235 on a 0 to 255 scale, so near-white
  // pixels do not count.
  cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
  // Flushing completes any pending drawing before the pixel data is read directly.
  cairo_surface_flush(picture);
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  int dark = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each row starts at a multiple of the stride, which can exceed width times four; each pixel
      // is a native 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
      // and alpha is ignored.
      const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
      const int red = (*pixel >> 16) & 0xff, green = (*pixel >> 8) & 0xff, blue = *pixel & 0xff;
      // Luminance uses the Rec. 709 weights; for example a pixel of 230, 230, 230 gives 230 and
      // counts as dark, while 240, 240, 240 does not.
      if (0.2126 * red + 0.7152 * green + 0.0722 * blue < 235) ++dark;
    }
  }
  cairo_surface_destroy(picture);
  return dark;
}

// What a person sees under a dark desktop theme: boxes and fields drawn for
// a light page, never white on white.
TEST_F(PageStyle, BoxesAndFieldsStayReadableUnderADarkDesktopTheme) {
  PageHost::prefer_dark_theme(true);
  auto view = views::paired_ready();
  open_with(view);
  ASSERT_TRUE(host->truth("matchMedia('(prefers-color-scheme: dark)').matches"));
  // With the name field emptied, its dark pixels can come only from the field's own border and
  // background, not from text.
  type("name", "");
  for (const char* id : {"autostart", "claude-auto-approve", "name", "codex-model"}) {
    // Optional chaining skips the opening for a control outside any details element.
    host->eval(std::string("document.getElementById('") + id + "').closest('details')?.setAttribute('open', '')");
    const int dark = dark_pixels(host->picture(std::string("dark-theme-") + id, std::string("#") + id));
    // At least 20 dark pixels means the control shows edges or marks rather than white on white;
    // the id names which control failed.
    EXPECT_GE(dark, 20) << id;
  }
  PageHost::prefer_dark_theme(false);
}

TEST_F(PageStyle, ButtonsDoNotAnimateWithAnimationsOff) {
  // Animations are turned off before the page opens so it sees the reduced-motion preference, and
  // turned back on at the end.
  PageHost::enable_animations(false);
  open_with(views::paired_ready());
  EXPECT_TRUE(host->truth("matchMedia('(prefers-reduced-motion: reduce)').matches"));
  // With reduced motion the save button's transition lasts 0s, against 0.15s when animations are
  // on.
  EXPECT_EQ(host->eval("getComputedStyle(document.getElementById('save')).transitionDuration"), "\"0s\"");
  PageHost::enable_animations(true);
}

TEST_F(PageStyle, ButtonsAnimateTheirBackgroundWithAnimationsOn) {
  PageHost::enable_animations(true);
  open_with(views::paired_ready());
  EXPECT_EQ(host->eval("getComputedStyle(document.getElementById('save')).transitionDuration"), "\"0.15s\"");
}

TEST_F(PageStyle, PicturesOfTheAgentsAndTheProjectStepsAtBothSizes) {
  auto view = views::paired_ready();
  view.agents = {views::agent("codex", "detected", "signed_in"), views::agent("claude", "not_installed", "unknown"),
                 views::agent("antigravity", "error", "unknown")};
  view.agents[2].message = "The agent check timed out. Scan again or choose its executable.";
  open_with(view);
  // The folder answer is queued before the click, so the discovery panel holds exactly one scan
  // root.
  host->answer_next("choose_folder", R"({"id":"r","label":"/home/ana/code","path":"/home/ana/code"})");
  host->click("add-scan-root");
  host->click("open-discovery");

  // Each picture holds the part it is named after, in the state it is named
  // after, and no two are alike.
  std::set<std::string> taken;
  // Each picture must match its element's rounded bounding box, and its bytes must differ from
  // every earlier picture's, which shows the state changed between shots.
  auto snap = [&](const std::string& name, const std::string& selector) {
    SCOPED_TRACE(name);
    const json box = json::parse(host->eval("(() => { const r = document.querySelector('" + selector +
                                            "').getBoundingClientRect(); return [r.width, r.height].map(Math.round); })()"));
    const auto path = host->picture(name, selector);
    cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_image_surface_get_width(picture), box[0]);
    EXPECT_EQ(cairo_image_surface_get_height(picture), box[1]);
    cairo_surface_destroy(picture);
    std::ifstream file(path, std::ios::binary);
    // The whole file is read into a string; insert returns false for bytes already taken.
    EXPECT_TRUE(taken.insert({std::istreambuf_iterator<char>(file), {}}).second) << "alike another picture";
  };
  const auto sizes = {std::pair{640, 780}, {480, 560}};
  for (auto [width, height] : sizes) {
    host->resize(width, height);
    // The width goes into each picture's name, so the two sizes give separate files.
    const std::string size = std::to_string(width);
    EXPECT_FALSE(hidden("claude-setup"));
    EXPECT_FALSE(hidden("antigravity-message"));
    snap("agents-" + size, ".agents");
    EXPECT_FALSE(hidden("discovery-panel"));
    EXPECT_EQ(host->eval("document.querySelectorAll('#scan-roots .scan-root').length"), "1");
    // No scan has run yet, so the results stay hidden.
    EXPECT_TRUE(hidden("scan-results"));
    snap("projects-step-1-" + size, ".project-discovery");
  }
  // Two candidates, one warning and no truncation are queued for the next scan.
  host->answer_next("scan_projects",
                    R"({"projects":[{"id":"p-1","name":"website","path":"/home/ana/code/website","source":"folder","reason":"package.json"},)"
                    R"({"id":"p-2","name":"api","path":"/home/ana/code/api","source":"folder","reason":"Cargo.toml"}],)"
                    R"("warnings":["Skipped /home/ana/code/private: permission denied."],"truncated":false})");
  host->click("find-projects");
  // Only the first candidate's checkbox is ticked, giving 2 found and 1 selected.
  host->eval("document.querySelector('#project-candidates input').click()");
  host->settle();
  for (auto [width, height] : sizes) {
    host->resize(width, height);
    EXPECT_EQ(text("project-scan-status"), "2 found · 1 selected");
    EXPECT_TRUE(hidden("project-review"));
    snap("projects-step-2-" + std::to_string(width), ".project-discovery");
  }
  host->click("review-projects");
  for (auto [width, height] : sizes) {
    host->resize(width, height);
    EXPECT_FALSE(hidden("project-review"));
    // The review lists one description, one for each selected project.
    EXPECT_EQ(host->eval("document.querySelectorAll('#review-project-list .project-description').length"), "1");
    snap("projects-step-3-" + std::to_string(width), ".project-discovery");
  }
}

// Every word of every shown button, on one line.
constexpr const char* kBrokenWords = R"JS((() => {
  const broken = [];
  for (const button of document.querySelectorAll("#app button")) {
    if (button.getClientRects().length === 0) continue;
    for (const node of button.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) continue;
      for (const word of node.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) broken.push(`${button.id || button.getAttribute("aria-label")}: ${word[0]}`);
      }
    }
  }
  return broken;
})())JS";

TEST_F(PageStyle, ButtonsNeverBreakInsideAWord) {
  auto view = views::paired_ready();
  for (std::size_t length : {76u, 120u, 300u}) {
    SCOPED_TRACE(length);
    // The path prefix is 10 characters, so each path is exactly 76, 120 or 300 characters long.
    const std::string path = "/home/ana/" + std::string(length - 10, 'p');
    view.config.workspaces = {{"w-1", "website", path}};
    view.config.project_search_roots = {path, path + "-2"};
    // A new host for each length gives each run its own page and its own error log.
    host = std::make_unique<PageHost>();
    open_with(view);
    host->click("open-discovery");
    for (auto [width, height] : {std::pair{640, 780}, {480, 560}}) {
      host->resize(width, height);
      // kBrokenWords returns one "id: word" entry for each word whose visible boxes lie on more
      // than one line, so "[]" means no button breaks a word.
      EXPECT_EQ(host->eval(kBrokenWords), "[]") << width;
      EXPECT_FALSE(host->truth("document.documentElement.scrollWidth > document.documentElement.clientWidth"));
    }
    // The page must also raise no script errors while showing the long paths at both sizes.
    EXPECT_THAT(host->page_errors(), ::testing::IsEmpty());
  }
}

// A block taller than its limit shows that more follows: its scrollbar
// stays in sight.
TEST_F(PageStyle, ALongApprovalShowsThatMoreFollows) {
  // The long approval has 41 lines in both its details and its output.
  open_with(views::long_approval());
  for (const char* id : {"approval-details", "output"}) {
    SCOPED_TRACE(id);
    const std::string block = std::string("document.getElementById('") + id + "')";
    // The content is taller than the block, so the block scrolls.
    EXPECT_TRUE(host->truth(block + ".scrollHeight > " + block + ".clientHeight"));
    // offsetWidth minus clientWidth is the width taken by borders and a vertical scrollbar, and 8
    // or more is taken as a scrollbar in sight.
    EXPECT_TRUE(host->truth(block + ".offsetWidth - " + block + ".clientWidth >= 8")) << "a scrollbar in sight";
  }
  // Fixed heights of 160 and 250 show that the blocks stay capped instead of growing with the 41
  // lines.
  EXPECT_EQ(host->eval("document.getElementById('approval-details').getBoundingClientRect().height"), "160");
  EXPECT_EQ(host->eval("document.getElementById('output').getBoundingClientRect().height"), "250");
  // The picture of the whole approval card is kept, with nothing asserted on it.
  host->picture("approval-long-details", "#approval");
}

}  // namespace
}  // namespace tidewell::testing
