// Changes that only the object at hand cannot make (a volume or database that would shrink, a
// DNS zone setting the platform takes at creation only), in front of the real host. Whether one
// is refused depends on the state, and the host plans an update from the prior state before a
// destroy and before the replacements it forces, so the plan only warns: a plain apply refuses
// the change with nothing sent, while destroy, -replace, replace_triggered_by and taint go on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compute_store.h"
#include "data_store.h"
#include "dns_store.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

const std::string kTrigger = "resource \"terraform_data\" \"trigger\" {\n  input = \"";

class RefusedChangeTest : public NetworkHost {
 protected:
  // A change the object cannot make: the resource's block for a configured value (with `extra`
  // lines inside), and where the platform keeps that value.
  struct Change {
    const char* name;
    std::string address;
    std::function<std::string(int value, const std::string& extra)> block;
    std::string attribute;
    int before, after;
    std::string summary;
    std::function<json(const std::string& id)> held;  // the platform's value, by the state's id
  };

  std::vector<Change> Changes() {
    return {
        {"volume shrink", "ze5_volume.data",
         [](int v, const std::string& extra) {
           return "resource \"ze5_volume\" \"data\" {\n  name    = \"data\"\n  size_gb = " + std::to_string(v) +
                  "\n" + extra + "}\n";
         },
         "size_gb", 20, 10, "Cannot shrink a volume", [this](const std::string& id) { return compute.Volume(id)["size"]; }},
        {"database shrink", "ze5_database.main",
         [](int v, const std::string& extra) {
           return "resource \"ze5_database\" \"main\" {\n  engine  = \"postgres\"\n  name    = \"main\"\n  size_gb = " +
                  std::to_string(v) + "\n" + extra + "}\n";
         },
         "size_gb", 5, 2, "Cannot shrink a database", [this](const std::string& id) { return data.Database(id)["size_gb"]; }},
        {"zone ttl change", "ze5_dns_zone.main",
         [](int v, const std::string& extra) {
           return "resource \"ze5_dns_zone\" \"main\" {\n  name = \"example.com\"\n  ttl  = " + std::to_string(v) +
                  "\n" + extra + "}\n";
         },
         "ttl", 3600, 300, "Cannot change a DNS zone", [this](const std::string& id) { return dns.Zone(id)["ttl"]; }},
    };
  }

  std::string Id(const Change& c) const { return Values(c.address)["id"].get<std::string>(); }
  // The calls since `mark` that change something on the platform.
  std::vector<std::string> Writes(std::size_t mark) const { return ChangesUnder("/v1/", mark); }
  bool NothingLeft() const { return compute.Empty() && data.Empty() && dns.Empty(); }

  ComputeStore compute{fake.api};
  DataStore data{fake.api};
  DNSStore dns{fake.api};
};

// The plan shows the update with the warning; its apply fails with nothing sent and the object
// and the state as they were; the destroy that follows, the change still configured, destroys.
TEST_F(RefusedChangeTest, APlainApplyIsRefusedWithNothingSentAndTheDestroyStillDestroys) {
  for (const Change& c : Changes()) {
    SCOPED_TRACE(c.name);
    Configure(c.block(c.before, ""));
    Outcome made = Apply();
    ASSERT_EQ(made.exit_code, 0) << made.All();
    const std::string id = Id(c);
    ExpectNoChanges();

    Configure(c.block(c.after, ""));
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr(c.address + " will be updated in-place"));
    EXPECT_THAT(plan.All(), HasSubstr("Warning: " + c.summary + ": the apply will refuse this change"));
    EXPECT_THAT(plan.All(), HasSubstr(std::to_string(c.before)));
    EXPECT_THAT(plan.All(), HasSubstr("-replace=ADDRESS"));
    EXPECT_THAT(plan.All(), Not(HasSubstr("Error")));

    const std::size_t mark = fake.api.Requests().size();
    Outcome refused = Apply();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(refused.err, HasSubstr("Error: " + c.summary));
    EXPECT_THAT(Writes(mark), ::testing::IsEmpty());
    EXPECT_EQ(c.held(id), c.before);
    EXPECT_EQ(Values(c.address)["id"], id);
    EXPECT_EQ(Values(c.address)[c.attribute], c.before);

    const std::size_t before_destroy = fake.api.Requests().size();
    Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
    ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
    EXPECT_EQ(Writes(before_destroy).size(), 1u);
    EXPECT_TRUE(NothingLeft());
    EXPECT_TRUE(Values(c.address).is_null());
  }
}

// Grown outside the host beyond the configured size: the refresh brings the larger size in, so
// the plan warns of a shrink; the destroy goes through all the same.
TEST_F(RefusedChangeTest, ADestroyAfterAnOutsideGrowDestroys) {
  for (const Change& c : Changes()) {
    if (c.attribute != "size_gb") continue;  // the platform changes no zone
    SCOPED_TRACE(c.name);
    Configure(c.block(c.before, ""));
    ASSERT_EQ(Apply().exit_code, 0);
    const std::string id = Id(c);
    if (c.address == "ze5_volume.data") compute.GrowVolume(id, c.before + 10);
    else data.GrowDatabase(id, c.before + 10);

    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.All(), HasSubstr("Warning: " + c.summary));
    EXPECT_THAT(plan.All(), HasSubstr(std::to_string(c.before + 10) + " -> " + std::to_string(c.before)));

    Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
    ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
    EXPECT_THAT(destroyed.All(), Not(HasSubstr("Error")));
    EXPECT_TRUE(NothingLeft());
  }
}

// The host's own ways to a new object take the refused value: the object is replaced, the new
// one holds the value, and the next plan is empty.
TEST_F(RefusedChangeTest, ReplaceReplaceTriggeredByAndTaintMakeANewObjectWithTheValue) {
  const std::string lifecycle = "  lifecycle {\n    replace_triggered_by = [terraform_data.trigger]\n  }\n";
  struct Way {
    const char* name;
    bool triggered;  // the configuration names the trigger, which this way changes
    std::function<Outcome(const std::string& address)> run;
    std::string shown;  // how the plan gives the reason
  };
  const std::vector<Way> ways = {
      {"-replace", false,
       [this](const std::string& a) { return dir.Terraform({"apply", "-auto-approve", "-replace=" + a}); },
       "will be replaced, as requested"},
      {"replace_triggered_by", true, [this](const std::string&) { return Apply(); },
       "will be replaced due to changes in replace_triggered_by"},
      {"taint", false,
       [this](const std::string& a) {
         Outcome tainted = dir.Terraform({"taint", a});
         EXPECT_EQ(tainted.exit_code, 0) << tainted.All();
         return Apply();
       },
       "is tainted, so must be replaced"},
  };
  for (const Change& c : Changes()) {
    for (const Way& w : ways) {
      SCOPED_TRACE(std::string(c.name) + " with " + w.name);
      const std::string extra = w.triggered ? lifecycle : "";
      Configure(c.block(c.before, extra) + kTrigger + "1\"\n}\n");
      ASSERT_EQ(Apply().exit_code, 0);
      const std::string old_id = Id(c);

      Configure(c.block(c.after, extra) + kTrigger + (w.triggered ? "2" : "1") + "\"\n}\n");
      const std::size_t mark = fake.api.Requests().size();
      Outcome replaced = w.run(c.address);
      ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
      EXPECT_THAT(replaced.out, HasSubstr(c.address + " " + w.shown));
      EXPECT_THAT(replaced.All(), Not(HasSubstr("Error")));
      const std::vector<std::string> writes = Writes(mark);
      ASSERT_EQ(writes.size(), 2u) << ::testing::PrintToString(writes);
      EXPECT_TRUE(writes[0].starts_with("DELETE ")) << writes[0];
      EXPECT_THAT(writes[0], HasSubstr(old_id));
      EXPECT_TRUE(writes[1].starts_with("POST ")) << writes[1];
      EXPECT_EQ(c.held(Id(c)), c.after);
      EXPECT_EQ(Values(c.address)[c.attribute], c.after);
      ExpectNoChanges();

      Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
      ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
      EXPECT_TRUE(NothingLeft());
    }
  }
}

}  // namespace
}  // namespace ze5::e2e
