// Creates of objects named by the configuration (cluster, database, autoscaling group) that the
// platform answers with a 2xx whose body cannot be decoded or is cut: the object exists, so it stays
// tracked under its name with the error, and the destroy that replaces it reaches the platform.
// A refusal still leaves nothing; a 409 (the name is taken) says how to import the object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct UndecodedCreate {
  const char* type;
  bool factory;  // served by the cluster factory rather than the API
  std::string collection, object;
  std::vector<std::pair<std::string, tf::Value>> config;
  const char* summary;
  const char* id;
  // Answers that cannot be read: not JSON, and for a create answered with the object, the object
  // in the wrong shape (the bucket's create answers nothing the client reads, and a keypair's
  // answer is read leniently).
  std::vector<const char*> bodies = {"<html>accepted</html>", R"({"name": 7})"};
};

class UndecodedCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure({{"factory_endpoint", tf::Value::String(h.fake.factory.URL())}}).HasError());
  }
  Harness h;
};

TEST_F(UndecodedCreateTest, TheObjectStaysTrackedUnderItsName) {
  const UndecodedCreate cases[] = {
      {"ze5_cluster", true, "/v1/clusters", "/v1/clusters/c1", {{"name", Str("c1")}}, "Error creating cluster", "c1"},
      {"ze5_database",
       false,
       "/v1/databases",
       "/v1/databases/postgres/main",
       {{"engine", Str("postgres")}, {"name", Str("main")}, {"size_gb", tf::Value::Number(10)}},
       "Error creating database",
       "postgres/main"},
      {"ze5_asg",
       true,
       "/v1/asgs",
       "/v1/asgs/web",
       {{"name", Str("web")},
        {"flavor", Str("m1.small")},
        {"image", Str("ubuntu-24.04")},
        {"min", tf::Value::Number(1)},
        {"max", tf::Value::Number(4)}},
       "Error creating autoscaling group",
       "web"},
      {"ze5_bucket", false, "/v1/object-storage/buckets", "/v1/object-storage/buckets/b1", {{"name", Str("b1")}},
       "Error creating bucket", "b1", {"<html>accepted</html>"}},
      {"ze5_keypair", false, "/v1/openstack/compute/v2.1/os-keypairs", "/v1/openstack/compute/v2.1/os-keypairs/k1",
       {{"name", Str("k1")}, {"public_key", Str("ssh-ed25519 AAAA k1")}}, "Error creating keypair", "k1",
       {"<html>accepted</html>"}},
  };
  for (const UndecodedCreate& c : cases) {
    SCOPED_TRACE(c.type);
    fakes::Server& server = c.factory ? h.fake.factory : h.fake.api;
    const tf::Value config = h.ResourceConfig(c.type, c.config);
    // Each body whole, and a success whose body is cut after its first bytes.
    std::vector<fakes::Answer> answers;
    for (const char* body : c.bodies) answers.emplace_back(201, body);
    answers.push_back(fakes::Answer(201, R"({"name":"cut short of its end"})").CutAfter(4));
    for (const fakes::Answer& answer : answers) {
      SCOPED_TRACE(answer.body + (answer.cut_after >= 0 ? " (cut)" : ""));
      server.Reset();
      server.On("POST", c.collection, answer);
      server.On("DELETE", c.object, {202});
      Step made = h.Create(c.type, config);
      ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
      ASSERT_FALSE(made.value.IsNull()) << "the object the platform made is tracked; " << made.diags.String();
      EXPECT_EQ(Attr(made.value, "id"), Str(c.id));
      EXPECT_TRUE(made.value.IsWhollyKnown());

      // The host taints it; the replacement's destroy deletes it by its name.
      Step gone = h.Destroy(c.type, made.value);
      EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
      EXPECT_EQ(server.Requests("DELETE", c.object).size(), 1u);
    }

    // A refusal made nothing: nothing is stored. A 409 says the name is taken, maybe by an
    // earlier create of this object that got no answer: the error says how to import it.
    server.Reset();
    server.On("POST", c.collection, {409, R"({"detail":"already exists"})"});
    Step refused = h.Create(c.type, config);
    EXPECT_THAT(Summaries(refused.diags), ElementsAre(c.summary));
    EXPECT_TRUE(refused.value.IsNull());
    ASSERT_EQ(refused.diags.Size(), 1u);
    EXPECT_THAT(refused.diags[0].detail, StartsWith("already exists (HTTP 409)\n\n"));
    EXPECT_THAT(refused.diags[0].detail,
                HasSubstr("\"terraform import " + std::string(c.type) + ".<name> " + c.id + "\""));

    // Another refusal of the same create (a 400) has nothing to import: its error alone.
    server.Reset();
    server.On("POST", c.collection, {400, R"({"detail":"bad size"})"});
    Step bad = h.Create(c.type, config);
    ASSERT_EQ(bad.diags.Size(), 1u);
    EXPECT_EQ(bad.diags[0].detail, "bad size (HTTP 400)");
  }
}

}  // namespace
}  // namespace ze5::provider::testing
