// The platform's event webhooks with memory, for the real-host tests. As on the platform,
// webhooks are only listed, never read one by one; only https URLs with at least one topic
// are taken; the signing secret is in the create answer and nowhere else. A test may delete
// or change a webhook behind the host's back.
//
// Ids are "wh-N", secrets "whsec-N", in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kWebhooks = "/v1/webhooks";

class W7Store {
 public:
  explicit W7Store(fakes::Server& api);
  W7Store(const W7Store&) = delete;
  W7Store& operator=(const W7Store&) = delete;

  // The webhook as the platform holds it (with its secret); null when there is none.
  nlohmann::json Webhook(const std::string& id) const;
  // Outside the host: the webhook is deleted, or `key` of it set to `value`.
  void DropWebhook(const std::string& id);
  void ChangeWebhook(const std::string& id, const std::string& key, const nlohmann::json& value);

  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (W7Store::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");

  fakes::Answer CreateWebhook(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListWebhooks(const fakes::Recorded& r, const std::string&);
  fakes::Answer DeleteWebhook(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int webhooks_made_ = 0;
  std::map<std::string, Json> webhooks_;  // by id; the list shows them in this order
};

}  // namespace ze5::e2e
