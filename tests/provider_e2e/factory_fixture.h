// What the real-host tests of ze5_cluster and ze5_asg share: the host fixture with the cluster
// factory's memory, the provider block pointing at the fake factory, and the factory calls that
// the host's runs made.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "factory_store.h"
#include "network_fixture.h"

namespace ze5::e2e {

class FactoryHost : public NetworkHost {
 protected:
  void Configure(const std::string& resources) const {
    dir.WriteConfig(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem",
                                  "  factory_endpoint = \"" + fake.factory.URL() + "\"\n") +
                    resources);
  }

  // The factory calls after the first `mark` that change something, as "METHOD path body".
  std::vector<std::string> FactoryChanges(std::size_t mark = 0) const {
    const auto all = fake.factory.Requests();
    std::vector<std::string> out;
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].method != "GET")
        out.push_back(all[i].method + " " + all[i].path + (all[i].body.empty() ? "" : " " + all[i].body));
    return out;
  }
  std::size_t Mark() const { return fake.factory.Requests().size(); }

  // The state file's instance status of `address` ("tainted"), "" when it has none.
  std::string InstanceStatus(const std::string& address) const {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    if (!state.is_object()) return "";
    for (const auto& r : state.value("resources", nlohmann::json::array()))
      if (r.value("type", "") + "." + r.value("name", "") == address && !r["instances"].empty())
        return r["instances"][0].value("status", "");
    return "";
  }

  FactoryStore factory{fake.factory};
};

}  // namespace ze5::e2e
