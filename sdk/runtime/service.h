// The record every operation group shares: a way back to the APIClient.
#pragma once

namespace ze5api {

class APIClient;

struct service {
  APIClient* client = nullptr;
};

}  // namespace ze5api
