#pragma once
// The shared project catalog as the window shows it.

#include "model/persisted.h"
#include "model/receiver_view.h"

namespace tidewell::project_discovery {

// The stored catalog when it belongs to the current pairing (else nothing),
// and whether an upload for the current pairing waits. No error.
model::CatalogView project_catalog_view(const model::Persisted& state);

}  // namespace tidewell::project_discovery
