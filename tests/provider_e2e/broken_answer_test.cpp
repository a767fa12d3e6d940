// Creates whose answer is lost on the way, in front of the real host: a keypair answered with a
// body cut short (the platform made it), and a network create whose connection is reset once
// the platform took the request. Neither is sent twice, nothing the platform made is left
// behind once the user follows what the error says, and the host's next runs converge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/platform.h"
#include "fakes/raw_server.h"
#include "keypair_store.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class BrokenAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }
  void Configure(const std::string& endpoint, const std::string& resources) const {
    dir.WriteConfig(ProviderBlock(endpoint, fake.issuer.URL(), dir.path() + "/ca.pem") + resources);
  }
  Outcome Apply() const { return dir.Terraform({"apply", "-auto-approve"}); }
  Outcome Plan() const { return dir.Terraform({"plan", "-detailed-exitcode"}); }
  Outcome Destroy() const { return dir.Terraform({"destroy", "-auto-approve"}); }

  fakes::Platform fake;
  TerraformDir dir;
};

TEST_F(BrokenAnswer, ACutKeypairAnswerKeepsItTrackedAndTheNextApplyConverges) {
  KeypairStore keys(fake.api);
  keys.Serve("k1", "k1");
  // The platform stores the keypair; its answer announces the whole body and stops early.
  fake.api.Alter("POST", kKeypairs, [](fakes::Answer a) { return a.CutAfter(8); });
  Configure(fake.api.URL(), "resource \"ze5_keypair\" \"k\" {\n  name       = \"k1\"\n"
                            "  public_key = \"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOne one@host\"\n}\n");

  Outcome cut = Apply();
  EXPECT_NE(cut.exit_code, 0) << cut.All();
  EXPECT_THAT(cut.All(), HasSubstr("Error creating keypair"));
  ASSERT_TRUE(keys.Has("k1"));
  auto rs = dir.Resources();
  ASSERT_EQ(rs.size(), 1u) << "the keypair the platform made is not in state\n" << cut.All();
  EXPECT_EQ(rs[0]["values"]["id"], "k1");

  Outcome planned = Plan();
  EXPECT_EQ(planned.exit_code, 2) << planned.All();
  EXPECT_THAT(planned.out, HasSubstr("ze5_keypair.k is tainted, so must be replaced"));

  Outcome next = Apply();
  ASSERT_EQ(next.exit_code, 0) << next.All();
  EXPECT_EQ(keys.Size(), 1u);
  EXPECT_EQ(fake.api.Requests("POST", kKeypairs).size(), 2u);
  EXPECT_EQ(fake.api.Requests("DELETE", kKeypairs + "/k1").size(), 1u);
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(dir.Resources().empty());
  EXPECT_EQ(keys.Size(), 0u);
}

// The networking service behind a raw server: networks only (POST, GET by id, DELETE). The
// create of the network named `reset_name` is taken, then the connection is reset before any
// answer byte, once; every other request is answered and the connection kept.
class ResettingNetworks {
 public:
  explicit ResettingNetworks(std::string reset_name)
      : reset_name_(std::move(reset_name)),
        server_([this](const fakes::RawRequest& r, fakes::RawConn& c) { return Serve(r, c); }) {}

  std::string URL() const { return server_.URL(); }
  std::size_t Creates(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : server_.Requests("POST", kPath)) {
      const json body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body.contains("network") && body["network"].value("name", "") == name) ++n;
    }
    return n;
  }
  // The ids of the networks held, by name.
  std::multimap<std::string, std::string> Held() const {
    std::lock_guard lock(mu_);
    std::multimap<std::string, std::string> out;
    for (const auto& [id, n] : nets_) out.emplace(n["name"].get<std::string>(), id);
    return out;
  }

 private:
  static constexpr const char* kPath = "/v1/openstack/network/v2.0/networks";

  bool Serve(const fakes::RawRequest& r, fakes::RawConn& c) {
    std::unique_lock lock(mu_);
    const std::string target = r.target.substr(0, r.target.find('?'));
    if (r.method == "POST" && target == kPath) {
      const json body = json::parse(r.body, nullptr, false);
      const std::string name = body.is_object() && body.contains("network") ? body["network"].value("name", "") : "";
      const std::string id = "net-" + std::to_string(++made_);
      nets_[id] = json{{"id", id}, {"name", name}, {"status", "ACTIVE"}, {"subnets", json::array()}};
      if (name == reset_name_ && !reset_done_) {
        reset_done_ = true;
        c.Reset();
        return false;
      }
      return c.Send(fakes::RawAnswer(201, json{{"network", nets_[id]}}.dump()));
    }
    const std::string prefix = std::string(kPath) + "/";
    if (target.starts_with(prefix)) {
      const std::string id = target.substr(prefix.size());
      auto it = nets_.find(id);
      if (it == nets_.end()) return c.Send(fakes::RawAnswer(404, R"({"NeutronError":{"message":"not found"}})"));
      if (r.method == "GET") return c.Send(fakes::RawAnswer(200, json{{"network", it->second}}.dump()));
      if (r.method == "DELETE") {
        nets_.erase(it);
        return c.Send(fakes::RawHead(204, {{"Content-Length", "0"}}));
      }
    }
    return c.Send(fakes::RawAnswer(404, R"({"detail":"no route"})"));
  }

  const std::string reset_name_;
  mutable std::mutex mu_;
  std::map<std::string, json> nets_;
  int made_ = 0;
  bool reset_done_ = false;
  fakes::RawServer server_;
};

TEST_F(BrokenAnswer, AResetCreateIsSentOnceAndTheErrorSaysHowToImportWhatItMade) {
  ResettingNetworks nets("b");
  // "b" is created after "a", on the connection "a" left open: the one a lower layer would
  // replay its request on.
  Configure(nets.URL(), "resource \"ze5_network\" \"a\" {\n  name = \"a\"\n}\n"
                        "resource \"ze5_network\" \"b\" {\n  name       = \"b\"\n  depends_on = [ze5_network.a]\n}\n");

  Outcome reset = Apply();
  EXPECT_NE(reset.exit_code, 0) << reset.All();
  EXPECT_EQ(nets.Creates("b"), 1u) << "the create was sent again\n" << reset.All();
  EXPECT_EQ(nets.Held().count("b"), 1u);
  EXPECT_THAT(reset.All(), HasSubstr("Error creating network"));
  EXPECT_THAT(reset.All(), HasSubstr("network \"b\""));
  EXPECT_THAT(reset.All(), HasSubstr("terraform import ze5_network.<name> <id>"));

  // What the error says: find its id and import it.
  const std::string id = nets.Held().find("b")->second;
  Outcome imported = dir.Terraform({"import", "ze5_network.b", id});
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();
  EXPECT_EQ(nets.Creates("b"), 1u);

  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(nets.Held().empty()) << "a network is left on the platform";
}

}  // namespace
}  // namespace ze5::e2e
