// What the real-host tests of ze5_webhook and ze5_budget share: the host fixture with the
// events and billing services' memory.
#pragma once

#include "network_fixture.h"
#include "w7_store.h"

namespace ze5::e2e {

class W7Host : public NetworkHost {
 protected:
  W7Store w7{fake.api};
};

}  // namespace ze5::e2e
