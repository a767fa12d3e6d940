// What the compute and block-storage real-host tests share: the fake platform with the
// compute store behind it, a working directory, the configuration blocks of the four
// resources, and the steps every lifecycle repeats.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compute_store.h"
#include "fakes/platform.h"
#include "tf_harness.h"

namespace ze5::e2e {

class ComputeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }

  // Writes main.tf: the provider block, then `resources`.
  void Configure(const std::string& resources) const {
    dir.WriteConfig(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem") + resources);
  }

  Outcome Apply() const { return dir.Terraform({"apply", "-auto-approve"}); }
  Outcome Plan() const { return dir.Terraform({"plan", "-detailed-exitcode"}); }
  Outcome Destroy() const { return dir.Terraform({"destroy", "-auto-approve"}); }

  // The state's attributes of the managed resource at `address` ("ze5_server.web"); null
  // when absent. Read from the state file itself: a `terraform show` per look costs a host run.
  nlohmann::json Values(const std::string& address) const {
    for (const auto& r : StateResources())
      if (r["type"].get<std::string>() + "." + r["name"].get<std::string>() == address)
        return r["instances"].at(0)["attributes"];
    return nullptr;
  }
  std::vector<std::string> Addresses() const {
    std::vector<std::string> out;
    for (const auto& r : StateResources()) out.push_back(r["type"].get<std::string>() + "." + r["name"].get<std::string>());
    return out;
  }

  // Forgets the state and imports each (address, id) into a fresh one.
  void ImportFresh(const std::vector<std::pair<std::string, std::string>>& imports) const {
    dir.RemoveFile("terraform.tfstate");
    dir.RemoveFile("terraform.tfstate.backup");
    for (const auto& [address, id] : imports) {
      Outcome imported = dir.Terraform({"import", address, id});
      EXPECT_EQ(imported.exit_code, 0) << address << " " << id << "\n" << imported.All();
    }
  }

  // The paths of every request of `method` that reached the platform, in order.
  std::vector<std::string> Calls(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& r : fake.api.Requests())
      if (r.method == method) out.push_back(r.path);
    return out;
  }

  fakes::Platform fake;
  ComputeStore store{fake.api};
  TerraformDir dir;

 private:
  // The managed resources with instances in terraform.tfstate (none without the file).
  std::vector<nlohmann::json> StateResources() const {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    const nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
    std::vector<nlohmann::json> out;
    if (!state.is_object() || !state.contains("resources")) return out;
    for (const auto& r : state["resources"])
      if (r.value("mode", std::string()) == "managed" && !r["instances"].empty()) out.push_back(r);
    return out;
  }
};

// Configuration blocks. `extra` lines go inside the block as they are.
inline std::string ServerBlock(const std::string& name, const std::string& flavor, const std::string& extra = "") {
  return "resource \"ze5_server\" \"web\" {\n  name      = \"" + name + "\"\n  image_id  = \"img-1\"\n  flavor_id = \"" +
         flavor + "\"\n  key_pair  = \"k1\"\n" + extra + "}\n";
}

inline std::string VolumeBlock(const std::string& name, int size_gb, const std::string& extra = "") {
  return "resource \"ze5_volume\" \"data\" {\n  name    = \"" + name + "\"\n  size_gb = " + std::to_string(size_gb) +
         "\n" + extra + "}\n";
}

inline std::string SnapshotBlock(const std::string& name, const std::string& extra = "") {
  return "resource \"ze5_volume_snapshot\" \"snap\" {\n  volume_id = ze5_volume.data.id\n  name      = \"" + name +
         "\"\n" + extra + "}\n";
}

inline std::string AttachmentBlock(const std::string& extra = "") {
  return "resource \"ze5_volume_attachment\" \"att\" {\n  server_id = ze5_server.web.id\n"
         "  volume_id = ze5_volume.data.id\n" + extra + "}\n";
}

}  // namespace ze5::e2e
