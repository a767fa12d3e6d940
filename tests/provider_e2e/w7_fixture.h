// What the real-host tests of ze5_webhook share: the host fixture with the events service's
// memory.
#pragma once

#include "network_fixture.h"
#include "w7_store.h"

namespace ze5::e2e {

class W7Host : public NetworkHost {
 protected:
  W7Store w7{fake.api};
};

}  // namespace ze5::e2e
