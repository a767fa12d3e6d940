// What the real-host tests of the edge and workload identity resources share: the host fixture
// with DNS zones and edge exposures in memory, the edge proving a claim from the DNS fake's
// records, and the edge calls that changed something.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dns_fixture.h"
#include "edge_store.h"

namespace ze5::e2e {

class EdgeHost : public DNSHost {
 protected:
  EdgeHost() {
    edge.SetResolver([this](const std::string& name) { return dns.Lookup(name, "TXT"); });
  }
  // The edge calls after the first `mark` requests that change something, as "METHOD path"
  // below /v1/edge/exposures, in the order they came.
  std::vector<std::string> EdgeChanges(std::size_t mark = 0) const { return ChangesUnder(kExposures, mark); }

  EdgeStore edge{fake.api};
};

}  // namespace ze5::e2e
