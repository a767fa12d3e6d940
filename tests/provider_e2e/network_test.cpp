// ze5_network in front of the real host: create with its inline subnet, a rename that is an
// in-place update, import into a fresh state, and a destroy that removes the subnet first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fakes/platform.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kNetworks = "/v1/openstack/network/v2.0/networks";
const std::string kSubnets = "/v1/openstack/network/v2.0/subnets";

// One network "n1" with at most one subnet "s1", remembered between the host's calls.
class NetworkStore {
 public:
  explicit NetworkStore(fakes::Server& api) {
    const auto gone = [] { return fakes::Answer(404, R"({"NeutronError":{"message":"not found"}})"); };
    api.On("POST", kNetworks, [this](const fakes::Recorded& r) {
      std::lock_guard lock(mu_);
      net_ = {{"id", "n1"}, {"name", nlohmann::json::parse(r.body)["network"]["name"]}, {"status", "ACTIVE"},
              {"router:external", false}, {"shared", false}, {"project_id", "p1"},
              {"subnets", nlohmann::json::array()}};
      return fakes::Answer(201, nlohmann::json{{"network", net_}}.dump());
    });
    api.On("GET", kNetworks + "/n1", [this, gone](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      return net_.is_null() ? gone() : fakes::Answer(200, nlohmann::json{{"network", net_}}.dump());
    });
    api.On("PUT", kNetworks + "/n1", [this, gone](const fakes::Recorded& r) {
      std::lock_guard lock(mu_);
      if (net_.is_null()) return gone();
      net_["name"] = nlohmann::json::parse(r.body)["network"]["name"];
      return fakes::Answer(200, nlohmann::json{{"network", net_}}.dump());
    });
    api.On("DELETE", kNetworks + "/n1", [this, gone](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      if (net_.is_null()) return gone();
      if (!subnet_.is_null()) return fakes::Answer(409, R"({"NeutronError":{"message":"network in use"}})");
      net_ = nullptr;
      return fakes::Answer(204);
    });
    api.On("POST", kSubnets, [this](const fakes::Recorded& r) {
      std::lock_guard lock(mu_);
      subnet_ = nlohmann::json::parse(r.body)["subnet"];
      subnet_["id"] = "s1";
      net_["subnets"] = {"s1"};
      return fakes::Answer(201, nlohmann::json{{"subnet", subnet_}}.dump());
    });
    api.On("GET", kSubnets + "/s1", [this, gone](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      return subnet_.is_null() ? gone() : fakes::Answer(200, nlohmann::json{{"subnet", subnet_}}.dump());
    });
    api.On("DELETE", kSubnets + "/s1", [this, gone](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      if (subnet_.is_null()) return gone();
      subnet_ = nullptr;
      net_["subnets"] = nlohmann::json::array();
      return fakes::Answer(204);
    });
  }
  bool Empty() const {
    std::lock_guard lock(mu_);
    return net_.is_null() && subnet_.is_null();
  }

 private:
  mutable std::mutex mu_;
  nlohmann::json net_, subnet_;
};

class TerraformNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }
  std::string Config(const std::string& name, bool cidr) const {
    return ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem") +
           "resource \"ze5_network\" \"app\" {\n  name = \"" + name + "\"\n" +
           (cidr ? "  cidr = \"10.0.1.0/24\"\n" : "") + "}\n";
  }
  std::vector<std::string> Deletes() const {
    std::vector<std::string> out;
    for (const auto& r : fake.api.Requests())
      if (r.method == "DELETE") out.push_back(r.path);
    return out;
  }

  fakes::Platform fake;
  NetworkStore store{fake.api};
  TerraformDir dir;
};

TEST_F(TerraformNetwork, RenameIsAnUpdateAndDestroyRemovesTheSubnetFirst) {
  dir.WriteConfig(Config("app", true));
  Outcome applied = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(dir.Resources().at(0)["values"]["subnet_ids"], (nlohmann::json{"s1"}));
  EXPECT_EQ(dir.Terraform({"plan", "-detailed-exitcode"}).exit_code, 0);

  dir.WriteConfig(Config("app2", true));
  Outcome renamed = dir.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  Outcome after = dir.Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(after.exit_code, 0) << after.All();

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Deletes(), ElementsAre(kSubnets + "/s1", kNetworks + "/n1"));
  EXPECT_TRUE(store.Empty());
}

TEST_F(TerraformNetwork, ImportIntoAFreshStatePlansNothing) {
  dir.WriteConfig(Config("app", false));
  ASSERT_EQ(dir.Terraform({"apply", "-auto-approve"}).exit_code, 0);
  dir.RemoveFile("terraform.tfstate");
  dir.RemoveFile("terraform.tfstate.backup");
  Outcome imported = dir.Terraform({"import", "ze5_network.app", "n1"});
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  Outcome plan = dir.Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.All();
  ASSERT_EQ(dir.Terraform({"destroy", "-auto-approve"}).exit_code, 0);
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
