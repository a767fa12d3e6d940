// The ze5 provider: its metadata, schema and configure step, and the lists of its resources
// and lookups.
#pragma once

#include <memory>
#include <string>

#include "framework/provider.h"

namespace ze5::provider {

// A new provider reporting `version` (the entry makes one per process).
std::unique_ptr<::tf::Provider> New(std::string version);

}  // namespace ze5::provider
