// States as the previous release wrote them, taken over by this release: without the attributes
// this release added, with values the previous release wrote otherwise. The plan is empty and the
// apply sends no write; what the state lacked the refresh reads in. (The forms are those the
// upgrade check, scripts/upgrade-check.sh, found.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "data_store.h"
#include "loadbalancer_store.h"
#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {
namespace {

using ::testing::IsEmpty;
using Json = nlohmann::json;

// What every case does once the state is in the previous release's form.
class PreviousState : public NetworkHost {
 protected:
  // Edits the instance at `address` in terraform.tfstate (its "attributes" and
  // "sensitive_attributes"), as the host would read a state the previous release wrote.
  void WriteAsPrevious(const std::string& address, const std::function<void(Json& instance)>& edit) const {
    const std::string path = dir.path() + "/terraform.tfstate";
    Json state = Json::parse(ReadAll(path), nullptr, false);
    ASSERT_TRUE(state.is_object());
    bool found = false;
    for (auto& r : state["resources"])
      if (r.value("type", "") + "." + r.value("name", "") == address) {
        edit(r["instances"][0]);
        found = true;
      }
    ASSERT_TRUE(found) << address;
    state["serial"] = state.value("serial", 0) + 1;
    std::ofstream(path) << state.dump(2);
  }

  // The plan is empty and the apply sends nothing but reads.
  void ExpectTakenOverUnchanged() const {
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 0) << plan.All();
    const std::size_t mark = fake.api.Requests().size();
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(ChangesUnder("/", mark), IsEmpty());
  }

  // A drift check finds nothing, on the state as it stands and again after a refresh-only apply
  // has written it.
  void ExpectRefreshesClean() const {
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      Outcome refresh = dir.Terraform({"plan", "-refresh-only", "-detailed-exitcode"});
      EXPECT_EQ(refresh.exit_code, 0) << refresh.All();
      Outcome applied = dir.Terraform({"apply", "-refresh-only", "-auto-approve"});
      ASSERT_EQ(applied.exit_code, 0) << applied.All();
    }
  }
};

// An internet-facing balancer of the previous release, which kept no `public_exposure_id`: its
// own floating IP proves the exposure its own, the refresh records it, and the destroy removes
// it with everything else.
class TerraformPreviousBalancer : public PreviousState {
 protected:
  LoadBalancerStore lbs{fake.api, 0};  // settles at once: the plug-in waits on the real clock
  SecurityGroupStore groups{fake.api};
};

TEST_F(TerraformPreviousBalancer, PublishedWithoutExposureIdIsTakenOverAsItIs) {
  Configure("resource \"ze5_loadbalancer\" \"lb\" {\n  name            = \"web\"\n  vip_subnet_id   = \"subnet-1\"\n"
            "  listeners       = [{ port = 80 }, { port = 443 }]\n"
            "  members         = [{ address = \"10.0.0.11\", port = 8080 }]\n  internet_facing = true\n}\n");
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  const std::string exposure = lbs.Exposures()[0]["id"];

  WriteAsPrevious("ze5_loadbalancer.lb", [](Json& i) { i["attributes"].erase("public_exposure_id"); });
  ExpectTakenOverUnchanged();
  ExpectRefreshesClean();
  EXPECT_EQ(Values("ze5_loadbalancer.lb")["public_exposure_id"], exposure);
  EXPECT_EQ(lbs.Made("exp"), 1);
  EXPECT_EQ(lbs.Made("fip"), 1);

  Destroy();
  EXPECT_TRUE(lbs.Empty()) << "the balancer's exposure and floating IP go with it";
  EXPECT_TRUE(groups.Empty());
}

using TerraformPreviousState = PreviousState;

// A router imported under the previous release with `external_network` left out of the
// configuration (as its documents allowed): its import wrote the gateway in
// `external_network_id` only. This release keeps the gateway and sends nothing.
TEST_F(TerraformPreviousState, ImportedRouterWithoutExternalNetworkKeepsItsGateway) {
  const std::string ext = store.AddExternalNetwork("public");
  Configure(RouterBlock("edge", "edge", "public"));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const std::string id = Values("ze5_router.edge")["id"];

  Configure(RouterBlock("edge", "edge"));
  WriteAsPrevious("ze5_router.edge", [&](Json& i) {
    i["attributes"] = {{"external_network", nullptr}, {"external_network_id", ext}, {"id", id},
                       {"name", "edge"},              {"status", "ACTIVE"}};
  });
  ExpectTakenOverUnchanged();
  EXPECT_EQ(store.Router(id)["external_gateway_info"]["network_id"], ext);
  ExpectRefreshesClean();
}

// A database of the previous release, which marked the connection details sensitive field by
// field as well as whole: its state lists seven sensitive paths where this release's lists one.
// The host plans that difference once as an update of the state alone; the apply sends nothing,
// and from then on the plan is empty and a drift check finds nothing.
TEST_F(TerraformPreviousState, DatabaseWithThePreviousSensitivePathsIsRewrittenOnceWithNothingSent) {
  DataStore data{fake.api};
  Configure("resource \"ze5_database\" \"main\" {\n  engine  = \"postgres\"\n  name    = \"main\"\n  size_gb = 10\n"
            "  backup = {\n    enabled = true\n  }\n}\n");
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  WriteAsPrevious("ze5_database.main", [](Json& i) {
    Json paths = Json::array({Json::array({{{"type", "get_attr"}, {"value", "credentials"}}})});
    for (const char* field : {"database", "host", "password", "port", "uri", "username"})
      paths.push_back(Json::array({{{"type", "get_attr"}, {"value", "credentials"}}, {{"type", "get_attr"}, {"value", field}}}));
    i["sensitive_attributes"] = paths;
  });
  const std::size_t mark = fake.api.Requests().size();
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, ::testing::HasSubstr("0 added, 1 changed, 0 destroyed"));
  EXPECT_THAT(ChangesUnder("/", mark), IsEmpty());
  ExpectTakenOverUnchanged();
  ExpectRefreshesClean();
}

}  // namespace
}  // namespace ze5::e2e
