// What the real-host tests of the DNS resources share: the host fixture with DNS zones in
// memory, and the DNS calls that changed something.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "dns_store.h"
#include "network_fixture.h"

namespace ze5::e2e {

class DNSHost : public NetworkHost {
 protected:
  // The DNS calls after the first `mark` requests that change something, as "METHOD path"
  // (below /v1/dns/), in the order they came.
  std::vector<std::string> DNSChanges(std::size_t mark = 0) const { return ChangesUnder("/v1/dns/", mark); }
  std::vector<std::string> DestroyDNS() const {
    const std::size_t mark = fake.api.Requests().size();
    Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
    EXPECT_EQ(destroyed.exit_code, 0) << destroyed.All();
    return DNSChanges(mark);
  }

  DNSStore dns{fake.api};
};

}  // namespace ze5::e2e
