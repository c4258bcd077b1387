/*
 * Checks that project_catalog_view shows the stored catalog, and reports its sync as pending, only
 * while the catalog's scope and the sync's scope match the current config and pairing.
 */
#include "project_discovery/catalog_view.h"

#include <gtest/gtest.h>

namespace tidewell::project_discovery {
namespace {

class CatalogViewTest : public ::testing::Test {
 protected:
  CatalogViewTest() {
    state = model::default_persisted();
    state.config.api_root = "https://tidewell.test";
    state.pairing = model::Pairing{"p", "c", "e", "cred", "dev"};
    state.project_catalog = {{"p1", "Shop", "/shop", "folder", std::nullopt}};
    state.project_catalog_scope = scope;
    // The sync carries the same scope as the catalog, so the first view counts as pending.
    state.project_catalog_sync = model::CatalogSync{"op", 1, {}, scope};
  }

  const model::CatalogScope scope{"https://tidewell.test", "cred", "dev"};
  model::Persisted state;
};

TEST_F(CatalogViewTest, ShowsTheCatalogOnlyUnderItsOwnPairing) {
  model::CatalogView view = project_catalog_view(state);
  EXPECT_EQ(view.projects, state.project_catalog);
  EXPECT_TRUE(view.pending);
  EXPECT_FALSE(view.error);

  // Changing the device on both the catalog scope and the sync scope makes neither match the
  // pairing. The view is then empty and not pending.
  state.project_catalog_scope->device_id = "other";
  state.project_catalog_sync->scope.device_id = "other";
  view = project_catalog_view(state);
  EXPECT_TRUE(view.projects.empty());
  EXPECT_FALSE(view.pending);

  state.pairing->device_id.reset();  // waiting for approval: no scope at all
  view = project_catalog_view(state);
  EXPECT_TRUE(view.projects.empty());
  EXPECT_FALSE(view.pending);
}

}  // namespace
}  // namespace tidewell::project_discovery
