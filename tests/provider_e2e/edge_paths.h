// The edge service's exposure collection, which both the edge fake and the balancer's fake serve.
#pragma once

#include <string>

namespace ze5::e2e {

inline const std::string kExposures = "/v1/edge/exposures";

}  // namespace ze5::e2e
