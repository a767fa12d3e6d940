// A test-only provider for end-to-end tests of the framework: one resource, "e2e_item", kept
// in a folder of JSON files (E2E_STORE_DIR) that stands in for a platform, so that separate
// provider processes (one per host command) see the same objects.
#pragma once

#include <memory>

#include "framework/provider_interface.h"

namespace e2e {

std::unique_ptr<tf::Provider> NewProvider();
// The item resource's schema, for tests that check answers against it.
tf::Schema ItemSchema();

}  // namespace e2e
