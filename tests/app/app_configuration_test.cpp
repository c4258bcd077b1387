/*
 * Checks the configuration that build_context makes from a page table: identity and version,
 * window and updater settings, the two content policies, the window icon, page lookup, folder
 * resolution and the background-start argument. Tests check that the result is ok and then read
 * its fields directly. The folder test edits the configuration in place to try other data entries.
 */
#include "app/app_configuration.h"

#include <gtest/gtest.h>

#include "app/shell.h"

namespace tidewell::app {
namespace {

TEST(AppConfigurationTest, HoldsTheReceiversIdentityWindowAndUpdater) {
  auto configuration = build_context(embedded_page());
  ASSERT_TRUE(configuration.ok()) << configuration.error();
  EXPECT_EQ(configuration->identifier, "com.brenvik.tidewell.reciever");
  EXPECT_EQ(configuration->version, "0.1.10");
  // Only the policy lengths are pinned, so any edit to either policy string must update these
  // counts.
  EXPECT_EQ(configuration->page_policy.size(), 220u);
  EXPECT_EQ(configuration->development_page_policy.size(), 278u);
  EXPECT_EQ(configuration->main_window_settings.width, 640);
  EXPECT_EQ(configuration->main_window_settings.min_height, 560);
  EXPECT_EQ(configuration->updater_settings["endpoints"][0],
            "https://service.tidewell-cloud.example/receiver-updates/latest.json");
  ASSERT_TRUE(configuration->default_window_icon);
  // 64 by 64 pixels at 4 bytes each makes 16,384 bytes.
  EXPECT_EQ(configuration->default_window_icon->pixels.size(), 64u * 64u * 4u);
  // The placeholder page is served from the table, and only what the table holds.
  ASSERT_NE(find_page_file(embedded_page(), "/index.html"), nullptr);
  // Pages are looked up by exact path, with no fallback to a similar name.
  EXPECT_EQ(find_page_file(embedded_page(), "/index.htm"), nullptr);
}

TEST(AppConfigurationTest, AddsThePagesScriptHashesToItsScriptSources) {
  constexpr std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  PageAssets assets{{}, hashes};
  auto configuration = build_context(assets);
  ASSERT_TRUE(configuration.ok());
  std::string expected(kPagePolicy);
  // 17 is the length of "script-src 'self'", so the replacement keeps that text and adds each hash
  // after it, separated by spaces.
  expected.replace(expected.find("script-src 'self'"), 17, "script-src 'self' 'sha256-a' 'sha256-b'");
  EXPECT_EQ(served_page_policy(*configuration), expected);
  std::string page(kPagePolicy);
  page.replace(page.find("script-src 'self'"), 17,
               "script-src 'self' " + std::string(embedded_page().script_hashes[0]));
  // Only the first hash is added here, so the embedded page must carry exactly one script hash for
  // this to match.
  EXPECT_EQ(served_page_policy(*build_context(embedded_page())), page);
}

TEST(AppConfigurationTest, ResolvesEachFolderKind) {
  auto configuration = *build_context(embedded_page());
  const BaseFolders bases{"/home/u/.config", "/home/u/.local/share"};
  // data and configuration resolve under the first base, and local_data and log under the second;
  // log adds a logs folder.
  EXPECT_EQ(*resolve_folder(configuration, FolderKind::data, bases), "/home/u/.config/com.tidewell.receiver");
  EXPECT_EQ(*resolve_folder(configuration, FolderKind::local_data, bases),
            "/home/u/.local/share/com.brenvik.tidewell.reciever");
  EXPECT_EQ(*resolve_folder(configuration, FolderKind::configuration, bases),
            "/home/u/.config/com.brenvik.tidewell.reciever");
  EXPECT_EQ(*resolve_folder(configuration, FolderKind::log, bases),
            "/home/u/.local/share/com.brenvik.tidewell.reciever/logs");
  struct Case {
    const char* entry;
    const char* resolved;  // nullptr: refused
  };
  // $DATA expands to the configuration base, and absolute paths pass unchanged. Relative paths and
  // the $HOME and $APPDATA prefixes are refused.
  const Case cases[] = {
      {"$DATA/elsewhere/x", "/home/u/.config/elsewhere/x"},
      {"/srv/receiver", "/srv/receiver"},
      {"relative/folder", nullptr},
      {"$HOME/x", nullptr},
      {"$APPDATA/x", nullptr},
  };
  for (const Case& c : cases) {
    configuration.app_folders.data = c.entry;
    auto resolved = resolve_folder(configuration, FolderKind::data, bases);
    if (c.resolved == nullptr) {
      EXPECT_FALSE(resolved.ok()) << c.entry;
    } else {
      EXPECT_EQ(resolved.ok() ? resolved->string() : resolved.error(), c.resolved);
    }
  }
}

TEST(StartedInBackgroundTest, TakesOnlyTheExactArgument) {
  using Args = std::vector<std::string>;
  // The argument counts in any position, including the first, but only when it is exactly
  // --background.
  EXPECT_TRUE(started_in_background(Args{"/usr/bin/tidewell-receiver", "--background"}));
  EXPECT_TRUE(started_in_background(Args{"--background", "x"}));
  EXPECT_TRUE(started_in_background(Args{"--background"}));  // the program's own path counts too
  EXPECT_FALSE(started_in_background(Args{"/usr/bin/tidewell-receiver"}));
  EXPECT_FALSE(started_in_background(Args{"x", "--Background"}));
  EXPECT_FALSE(started_in_background(Args{"x", "--background=1"}));
  EXPECT_FALSE(started_in_background(Args{"x", " --background"}));
}

}  // namespace
}  // namespace tidewell::app
