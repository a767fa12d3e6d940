// Answers of the wrong shape in front of the real host: well-formed JSON that names another
// object, lacks the object or a field the resource acts on, or holds a field of another kind.
// The state keeps the object it tracked, nothing is planned or sent on a value the platform did
// not report, the errors name the field and the object, and the host's next runs converge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "compute_fixture.h"
#include "dns_fixture.h"
#include "factory_fixture.h"
#include "fakes/reshape.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using nlohmann::json;

// What the host said, as one line.
std::string Said(const Outcome& o) { return Flat(o.All()); }

using WrongShapeCluster = FactoryHost;

TEST_F(WrongShapeCluster, AnswersForAnotherNameKeepTheTrackedClusterAndTheDestroyRemovesIt) {
  const std::string block = "resource \"ze5_cluster\" \"k\" {\n  name         = \"kube-shp\"\n  worker_count = ";
  const std::string path = kClusters + "/kube-shp";
  auto other = [] { return fakes::Reshape([](json& b) { b["name"] = "kube-other"; }); };
  Configure(block + "1\n}\n");
  ASSERT_EQ(Apply().exit_code, 0);

  // The refresh reads another cluster: an error naming both, and the state keeps its own.
  fake.factory.Alter("GET", path, other());
  Outcome refreshed = dir.Terraform({"apply", "-refresh-only", "-auto-approve"});
  EXPECT_EQ(refreshed.exit_code, 1) << refreshed.All();
  EXPECT_THAT(Said(refreshed), HasSubstr("Error reading cluster"));
  EXPECT_THAT(Said(refreshed), HasSubstr("cluster \"kube-other\" when cluster \"kube-shp\" was asked for"));
  EXPECT_EQ(Values("ze5_cluster.k")["name"], "kube-shp");
  EXPECT_EQ(Values("ze5_cluster.k")["id"], "kube-shp");

  // A scale whose read-back answers another cluster fails the same way; the state stays, and the
  // next apply finds the scale done.
  Configure(block + "2\n}\n");
  fake.factory.Alter("GET", path, other());
  Outcome scaled = dir.Terraform({"apply", "-refresh=false", "-auto-approve"});
  EXPECT_EQ(scaled.exit_code, 1) << scaled.All();
  EXPECT_THAT(Said(scaled), HasSubstr("Error reading the updated cluster"));
  EXPECT_THAT(Said(scaled), HasSubstr("\"kube-other\""));
  EXPECT_EQ(Values("ze5_cluster.k")["name"], "kube-shp");
  EXPECT_EQ(factory.Cluster("kube-shp")["workers"]["desired"], 2);
  ASSERT_EQ(Apply().exit_code, 0);
  ExpectNoChanges();

  const std::size_t mark = Mark();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(FactoryChanges(mark), ElementsAre("DELETE /v1/clusters/kube-shp"));
  EXPECT_TRUE(factory.Empty());
}

TEST_F(ComputeTest, AVolumeReadOfTheWrongShapePlansNoExtend) {
  Configure(VolumeBlock("data", 10));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::string path = kVolumes + "/vol-1";
  struct Case {
    const char* name;
    std::function<fakes::Answer(fakes::Answer)> answer;
    const char* error;
  };
  const Case cases[] = {
      {"an empty object", fakes::WithBody("{}"), "the answer for volume \"vol-1\" holds no \"volume\" object"},
      {"no size", fakes::Reshape([](json& b) { b["volume"].erase("size"); }),
       "the answer for volume \"vol-1\" lacks its \"size\""},
      {"a size as text", fakes::Reshape([](json& b) { b["volume"]["size"] = "10"; }),
       "holds \"size\" as string, not a number"},
      {"another volume", fakes::Reshape([](json& b) { b["volume"]["id"] = "vol-9"; }),
       "volume \"vol-9\" when volume \"vol-1\" was asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.api.Alter("GET", path, c.answer);
    Outcome applied = Apply();
    EXPECT_EQ(applied.exit_code, 1) << applied.All();
    EXPECT_THAT(Said(applied), HasSubstr("Error reading volume"));
    EXPECT_THAT(Said(applied), HasSubstr(c.error));
    EXPECT_THAT(applied.out, Not(HasSubstr("size_gb")));
    EXPECT_THAT(fake.api.Requests("POST", path + "/action"), IsEmpty());
    EXPECT_EQ(Values("ze5_volume.data")["size_gb"], 10);
  }
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();
  ASSERT_EQ(Destroy().exit_code, 0);
}

using WrongShapeNetwork = NetworkHost;

TEST_F(WrongShapeNetwork, AReadBackWithoutFieldsIsAClearErrorAndTheNextApplyConvergesWithOneNetwork) {
  Configure(NetworkBlock("n", "web"));
  // The create is taken; the read-back after it answers an empty network.
  fake.api.Alter("GET", kNetworks + "/net-1", fakes::WithBody(R"({"network":{}})"));
  Outcome made = Apply();
  EXPECT_EQ(made.exit_code, 1) << made.All();
  EXPECT_THAT(Said(made), HasSubstr("Error reading network after create"));
  EXPECT_THAT(Said(made), HasSubstr("the answer for network \"net-1\" lacks its \"id\""));
  EXPECT_THAT(Said(made), Not(HasSubstr("inconsistent result")));
  EXPECT_EQ(Values("ze5_network.n")["id"], "net-1");

  Outcome next = Apply();
  ASSERT_EQ(next.exit_code, 0) << next.All();
  EXPECT_TRUE(store.Network("net-1").is_null());
  EXPECT_EQ(Values("ze5_network.n")["id"], "net-2");
  EXPECT_EQ(store.Network("net-2")["name"], "web");
  EXPECT_EQ(fake.api.Requests("POST", kNetworks).size(), 2u);
  ExpectNoChanges();

  // A rename whose read-back lacks the name: an error, not an inconsistent result; the next apply
  // reads the rename done.
  Configure(NetworkBlock("n", "web2"));
  fake.api.Alter("GET", kNetworks + "/net-2", fakes::Reshape([](json& b) { b["network"].erase("name"); }));
  Outcome renamed = dir.Terraform({"apply", "-refresh=false", "-auto-approve"});
  EXPECT_EQ(renamed.exit_code, 1) << renamed.All();
  EXPECT_THAT(Said(renamed), HasSubstr("lacks its \"name\""));
  EXPECT_THAT(Said(renamed), Not(HasSubstr("inconsistent result")));
  ASSERT_EQ(Apply().exit_code, 0);
  EXPECT_EQ(Values("ze5_network.n")["name"], "web2");
  ExpectNoChanges();

  EXPECT_THAT(Destroy(), ElementsAre("DELETE networks/net-2"));
  EXPECT_TRUE(store.Empty());
}

using WrongShapeDNS = DNSHost;

// A create answer the platform broke after making the object: without an id, with an id of
// another kind, an empty object, a field of another kind. The zone name, and a record set's zone,
// name and type, are unique on the platform: the provider finds the object again by them.
TEST_F(WrongShapeDNS, ABrokenCreateAnswerOfAZoneOrARecordSetKeepsItTrackedAndTheNextPlanIsEmpty) {
  struct Case {
    const char* name;
    std::function<fakes::Answer(fakes::Answer)> answer;
  };
  const Case cases[] = {
      {"no id", fakes::Reshape([](json& b) { b.erase("id"); })},
      {"a numeric id", fakes::Reshape([](json& b) { b["id"] = 7; })},
      {"an empty object", fakes::WithBody("{}")},
      {"a ttl as text", fakes::Reshape([](json& b) { b["ttl"] = "3600"; })},
  };
  Configure("resource \"ze5_dns_zone\" \"z\" {\n  name = \"example.com\"\n}\n"
            "resource \"ze5_dns_record\" \"www\" {\n  zone_id = ze5_dns_zone.z.id\n  name    = \"www\"\n"
            "  type    = \"a\"\n  records = [\"192.0.2.1\"]\n}\n");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from nothing, so its zone and record set are the next of their kind.
    ++n;
    const std::string zone_id = "zone-" + std::to_string(n), record_id = "rs-" + std::to_string(n);
    fake.api.Alter("POST", kDNSZones, c.answer);
    fake.api.Alter("POST", kDNSZones + "/" + zone_id + "/recordsets", c.answer);
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(Said(applied), HasSubstr("DNS zone created; its answer could not be read"));
    EXPECT_THAT(Said(applied), HasSubstr("DNS record created; its answer could not be read"));
    EXPECT_EQ(fake.api.Requests("POST", kDNSZones).size(), static_cast<std::size_t>(n));
    const json z = Values("ze5_dns_zone.z"), r = Values("ze5_dns_record.www");
    EXPECT_EQ(z["id"], zone_id);
    EXPECT_EQ(z["name"], "example.com");
    EXPECT_EQ(z["status"], "ACTIVE");
    EXPECT_EQ(r["id"], record_id);
    EXPECT_EQ(r["zone_id"], zone_id);
    EXPECT_EQ(r["ttl"], 3600);
    EXPECT_EQ(dns.Record(record_id)["name"], "www.example.com.");
    ExpectNoChanges();
    EXPECT_THAT(DestroyDNS(), ElementsAre("DELETE zones/" + zone_id + "/recordsets/" + record_id,
                                          "DELETE zones/" + zone_id));
    EXPECT_TRUE(dns.Empty());
  }
}

}  // namespace
}  // namespace ze5::e2e
