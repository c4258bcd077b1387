/*
 * Checks build_search_report, which copies scan candidates into a search report, gives each the id
 * of a task folder at the same path, and drops projects from the end until the written JSON fits
 * kMaxCatalogBodyBytes, adding kSearchSizeWarning once when it does. scan_of_report_size builds a
 * two-project scan of an exact report size by measuring it and padding the first name.
 */
#include "project_discovery/search_report.h"

#include <gtest/gtest.h>

#include "project_discovery/project_catalog.h"

namespace tidewell::project_discovery {
namespace {

model::ProjectCandidate candidate(std::string name, std::string path) {
  return {"id-" + name, std::move(name), std::move(path), "folder", "Project marker: .git"};
}

std::size_t json_size(const model::SearchReport& report) {
  std::string text;
  EXPECT_TRUE(model::write_search_report(report, text).ok());
  return text.size();
}

// A scan whose report is exactly `bytes` long: a large first project whose
// name fills it up, and a small last one.
model::ProjectScanResult scan_of_report_size(std::size_t bytes, std::vector<std::string> warnings = {}) {
  model::ProjectScanResult scan{{candidate("", "/big"), candidate("last", "/small")}, std::move(warnings), false};
  // With an empty first name, `base` is the whole report's size; each 'n' then adds one byte,
  // since it needs no escaping. `bytes` must be at least `base`.
  std::size_t base = json_size(build_search_report(scan, {}));
  scan.projects[0].name = std::string(bytes - base, 'n');
  return scan;
}

TEST(SearchReport, CopiesTheCandidatesWithTheTaskFolderOfTheSamePath) {
  model::ProjectScanResult scan{{candidate("shop", "/src/shop"), candidate("api", "/src/api")}, {"w"}, true};
  // "/src//shop/" matches "/src/shop" despite the doubled and trailing slashes, so t2 is attached;
  // the written report leaves out each candidate's reason.
  auto report = build_search_report(scan, {{"t1", "Other", "/src/other"}, {"t2", "Shop", "/src//shop/"}});
  std::string text;
  ASSERT_TRUE(model::write_search_report(report, text).ok());
  EXPECT_EQ(text,
            R"({"status":"completed","projects":[)"
            R"({"id":"id-shop","name":"shop","path":"/src/shop","source":"folder","workspaceId":"t2"},)"
            R"({"id":"id-api","name":"api","path":"/src/api","source":"folder","workspaceId":null}],)"
            R"("warnings":["w"],"truncated":true,"error":null})");
  EXPECT_EQ(build_search_report({}, {}), (model::SearchReport{"completed", {}, {}, false, std::nullopt}));
}

TEST(SearchReport, DropsProjectsFromTheEndUntilItFits) {
  auto whole = build_search_report(scan_of_report_size(kMaxCatalogBodyBytes), {});
  EXPECT_EQ(json_size(whole), kMaxCatalogBodyBytes);
  EXPECT_EQ(whole.projects.size(), 2u);
  EXPECT_FALSE(whole.truncated);
  EXPECT_TRUE(whole.warnings.empty());

  // One byte over drops only "/small"; the padded project then fits alone, and truncated is set.
  auto cut = build_search_report(scan_of_report_size(kMaxCatalogBodyBytes + 1), {});
  ASSERT_EQ(cut.projects.size(), 1u);
  EXPECT_EQ(cut.projects[0].path, "/big");
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.warnings, std::vector<std::string>{std::string(kSearchSizeWarning)});

  // Both projects go; the warning is still added once, and as a 13th.
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("warning " + std::to_string(i));
  // At twice the limit the padded project alone is too large, so both go, and the warning joins
  // the twelve already there.
  auto all_gone = build_search_report(scan_of_report_size(kMaxCatalogBodyBytes * 2, twelve), {});
  EXPECT_TRUE(all_gone.projects.empty());
  ASSERT_EQ(all_gone.warnings.size(), 13u);
  EXPECT_EQ(all_gone.warnings.back(), kSearchSizeWarning);

  // A scan cut short by its own limits that fits says nothing of size.
  auto scan = scan_of_report_size(1000);
  scan.truncated = true;
  auto fits = build_search_report(scan, {});
  EXPECT_TRUE(fits.truncated);
  EXPECT_TRUE(fits.warnings.empty());
}

}  // namespace
}  // namespace tidewell::project_discovery
