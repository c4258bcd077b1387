/*
 * Fills the window's catalog view from persisted state, taking the stored projects only when their
 * recorded scope matches the current one.
 */
#include "project_discovery/catalog_view.h"

#include "model/connection.h"

namespace tidewell::project_discovery {

model::CatalogView project_catalog_view(const model::Persisted& state) {
  model::CatalogView view;
  auto scope = model::current_catalog_scope(state);
  // Without a current scope the view stays empty and not pending.
  if (!scope) return view;
  if (!model::catalog_scope_differs(state.project_catalog_scope, scope)) view.projects = state.project_catalog;
  view.pending = state.project_catalog_sync && state.project_catalog_sync->scope == *scope;
  return view;
}

}  // namespace tidewell::project_discovery
