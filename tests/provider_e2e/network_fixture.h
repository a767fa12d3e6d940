// What the real-host tests of the network resources share: the fake platform with the
// networking service's memory, a working directory for the host, configuration pieces, and
// the calls that the host's runs made.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/platform.h"
#include "network_store.h"
#include "tf_harness.h"

namespace ze5::e2e {

// Configuration blocks. `router_id` and `subnet_id` are expressions: quote literal ids.
inline std::string NetworkBlock(const std::string& label, const std::string& name, const std::string& cidr = "") {
  return "resource \"ze5_network\" \"" + label + "\" {\n  name = \"" + name + "\"\n" +
         (cidr.empty() ? "" : "  cidr = \"" + cidr + "\"\n") + "}\n";
}
inline std::string RouterBlock(const std::string& label, const std::string& name, const std::string& external = "") {
  return "resource \"ze5_router\" \"" + label + "\" {\n  name = \"" + name + "\"\n" +
         (external.empty() ? "" : "  external_network = \"" + external + "\"\n") + "}\n";
}
inline std::string InterfaceBlock(const std::string& label, const std::string& router_id,
                                  const std::string& subnet_id) {
  return "resource \"ze5_router_interface\" \"" + label + "\" {\n  router_id = " + router_id +
         "\n  subnet_id = " + subnet_id + "\n}\n";
}
// A network with its subnet ("app"), a router ("edge") and the interface between them ("x"),
// joined by reference.
inline std::string JoinedBlocks(const std::string& network_name) {
  return NetworkBlock("app", network_name, "10.0.1.0/24") + RouterBlock("edge", "edge") +
         InterfaceBlock("x", "ze5_router.edge.id", "ze5_network.app.subnet_ids[0]");
}

class NetworkHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }

  std::string Provider() const { return ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem"); }
  // Writes the configuration: the provider block, then `resources`.
  void Configure(const std::string& resources) const { dir.WriteConfig(Provider() + resources); }

  Outcome Apply() const { return dir.Terraform({"apply", "-auto-approve"}); }
  // plan -detailed-exitcode: 0 when there is nothing to do, 2 when there are changes.
  Outcome Plan() const { return dir.Terraform({"plan", "-detailed-exitcode"}); }
  // Forgets the state, then imports `id` as `address` into the fresh one.
  Outcome ImportFresh(const std::string& address, const std::string& id) const {
    dir.RemoveFile("terraform.tfstate");
    dir.RemoveFile("terraform.tfstate.backup");
    return dir.Terraform({"import", address, id});
  }

  // The state's values of the resource at `address` ("type.name"); null when it is not in
  // state. Read from the state file: asking the host costs a run of its own.
  nlohmann::json Values(const std::string& address) const {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    if (!state.is_object() || !state.contains("resources")) return nullptr;
    for (const auto& r : state["resources"])
      if (r.value("mode", "") == "managed" && r.value("type", "") + "." + r.value("name", "") == address &&
          !r["instances"].empty())
        return r["instances"][0]["attributes"];
    return nullptr;
  }

  // Nothing is left to do: the plan after the steps so far is empty.
  void ExpectNoChanges() const {
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 0) << plan.All();
  }
  // Destroys everything; answers the networking calls that changed something on the way.
  std::vector<std::string> Destroy() const {
    const std::size_t mark = fake.api.Requests().size();
    Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
    EXPECT_EQ(destroyed.exit_code, 0) << destroyed.All();
    return Changes(mark);
  }
  // The networking calls after the first `mark` requests that change something, as
  // "METHOD path" (without the service prefix), in the order they came.
  std::vector<std::string> Changes(std::size_t mark = 0) const {
    return ChangesUnder("/v1/openstack/network/v2.0/", mark);
  }
  // The same for the calls under any `prefix`.
  std::vector<std::string> ChangesUnder(const std::string& prefix, std::size_t mark = 0) const {
    const auto all = fake.api.Requests();
    std::vector<std::string> out;
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].method != "GET" && all[i].path.starts_with(prefix))
        out.push_back(all[i].method + " " + all[i].path.substr(prefix.size()));
    return out;
  }

  fakes::Platform fake;
  NetworkStore store{fake.api};
  TerraformDir dir;
};

}  // namespace ze5::e2e
