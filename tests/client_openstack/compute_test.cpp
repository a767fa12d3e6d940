// Compute operations against the fake platform: the request each sends and the record it decodes.
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

using nlohmann::json;

const char* const kServerAnswer = R"({"server":{
  "id":"srv-1","name":"web","status":"ACTIVE","key_name":"k1","tags":["t1","t2"],
  "created":"2024-05-01T10:00:00Z","updated":"2024-05-01T10:05:00Z",
  "image":{"id":"img-a","links":[{"rel":"bookmark","href":"http://x/images/img-a"}]},
  "flavor":{"id":"flv-a","original_name":"m1.small","vcpus":1},
  "addresses":{"net1":[{"addr":"10.0.0.5","OS-EXT-IPS:type":"fixed","version":4,"OS-EXT-IPS-MAC:mac_addr":"fa:16"},
                       {"addr":"203.0.113.7","OS-EXT-IPS:type":"floating","version":4}]},
  "OS-EXT-STS:power_state":1,"metadata":{}}})";

void ExpectWebServer(const Server& s) {
  EXPECT_EQ(s.ID, "srv-1");
  EXPECT_EQ(s.Name, "web");
  EXPECT_EQ(s.Status, "ACTIVE");
  EXPECT_EQ(s.KeyName, "k1");
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(s.Created, "2024-05-01T10:00:00Z");
  EXPECT_EQ(s.Updated, "2024-05-01T10:05:00Z");
  EXPECT_EQ(s.ImageID, "img-a");
  EXPECT_EQ(s.FlavorID, "flv-a");
  EXPECT_EQ(s.FlavorName, "");
  ASSERT_EQ(s.Addresses.size(), 1u);
  const auto& net = s.Addresses.at("net1");
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(net[0].Address, "10.0.0.5");
  EXPECT_EQ(net[0].Type, "fixed");
  EXPECT_EQ(net[0].Version, 4);
  EXPECT_EQ(net[1].Type, "floating");
}

std::vector<OpCase> ComputeCases() {
  const std::string srv = std::string("compute/v2.1/servers/") + kOddSeg;
  return {
      {"ServerCreate with everything: tags bring the microversion",
       [](const Client& c, const Context& ctx) -> Status {
         auto s = c.ServerCreate(ctx, "web", "img-1", "flv-1", "k1", "I2Nsb3VkLWNvbmZpZw==", {"netA", "netB"}, {"t1"},
                                 {"default"});
         if (s) {
           EXPECT_EQ(s->ID, "srv-1");
         }
         return StatusOf(s);
       },
       "POST", "compute/v2.1/servers", "", true,
       json::parse(R"({"server":{"name":"web","imageRef":"img-1","flavorRef":"flv-1","key_name":"k1",
         "user_data":"I2Nsb3VkLWNvbmZpZw==","networks":[{"uuid":"netA"},{"uuid":"netB"}],
         "security_groups":[{"name":"default"}],"tags":["t1"]}})"),
       fakes::Answer(202, R"({"server":{"id":"srv-1","adminPass":"pw","links":[],"security_groups":[{"name":"default"}]}})")},
      {"ServerCreate minimal: no tags, no header, only name and flavorRef",
       [](const Client& c, const Context& ctx) { return StatusOf(c.ServerCreate(ctx, "web", "", "flv-1", "", "", {}, {}, {})); },
       "POST", "compute/v2.1/servers", "", false, json::parse(R"({"server":{"name":"web","flavorRef":"flv-1"}})"),
       fakes::Answer(202, R"({"server":{"id":"srv-1"}})")},
      {"ServerGet decodes the whole server",
       [](const Client& c, const Context& ctx) {
         auto s = c.ServerGet(ctx, kOddID);
         if (s) {
           EXPECT_EQ(s->ID, kOddID);
           Server same = *s;
           same.ID = "srv-1";
           ExpectWebServer(same);
         }
         return StatusOf(s);
       },
       "GET", srv, "", true, std::nullopt, fakes::Answer(200, AnsweredFor(kServerAnswer, "server", kOddID))},
      {"ServerRename sends an empty name too",
       [](const Client& c, const Context& ctx) { return c.ServerRename(ctx, kOddID, ""); },
       "PUT", srv, "", false, json::parse(R"({"server":{"name":""}})"), fakes::Answer(200, kServerAnswer)},
      {"ServerSetTags with no tags sends the empty list",
       [](const Client& c, const Context& ctx) { return c.ServerSetTags(ctx, kOddID, {}); },
       "PUT", srv + "/tags", "", true, json::parse(R"({"tags":[]})"), fakes::Answer(200, R"({"tags":[]})")},
      {"ServerSetTags sends the whole list in order",
       [](const Client& c, const Context& ctx) { return c.ServerSetTags(ctx, kOddID, {"b", "a"}); },
       "PUT", srv + "/tags", "", true, json::parse(R"({"tags":["b","a"]})"), fakes::Answer(200, R"({"tags":["b","a"]})")},
      {"ServerResize",
       [](const Client& c, const Context& ctx) { return c.ServerResize(ctx, kOddID, "flv-2"); },
       "POST", srv + "/action", "", false, json::parse(R"({"resize":{"flavorRef":"flv-2"}})"), fakes::Answer(202)},
      {"ServerConfirmResize sends null",
       [](const Client& c, const Context& ctx) { return c.ServerConfirmResize(ctx, kOddID); },
       "POST", srv + "/action", "", false, json::parse(R"({"confirmResize":null})"), fakes::Answer(204)},
      {"ServerRevertResize sends null",
       [](const Client& c, const Context& ctx) { return c.ServerRevertResize(ctx, kOddID); },
       "POST", srv + "/action", "", false, json::parse(R"({"revertResize":null})"), fakes::Answer(202)},
      {"ServerDelete",
       [](const Client& c, const Context& ctx) { return c.ServerDelete(ctx, kOddID); },
       "DELETE", srv, "", false, std::nullopt, fakes::Answer(204)},
      {"ServerList without a query: no '?', flavors not resolved",
       [](const Client& c, const Context& ctx) {
         auto l = c.ServerList(ctx, {});
         if (l) {
           EXPECT_EQ(l->size(), 2u);
           if (l->size() == 2) {
             EXPECT_EQ((*l)[0].ID, "s1");
             EXPECT_EQ((*l)[0].FlavorID, "");
             EXPECT_EQ((*l)[0].FlavorName, "m1.small");
             EXPECT_EQ((*l)[1].ImageID, "img-b");
           }
         }
         return StatusOf(l);
       },
       "GET", "compute/v2.1/servers/detail", "", true, std::nullopt,
       fakes::Answer(200, R"({"servers":[{"id":"s1","flavor":{"original_name":"m1.small"},"image":""},
                                         {"id":"s2","image":"img-b"}]})")},
      {"ServerList with a blank in a value",
       [](const Client& c, const Context& ctx) { return StatusOf(c.ServerList(ctx, {{"name", {"web 1"}}})); },
       "GET", "compute/v2.1/servers/detail", "name=web+1", true, std::nullopt, fakes::Answer(200, R"({"servers":[]})")},
      {"ServerList keys ascending, values in order",
       [](const Client& c, const Context& ctx) {
         return StatusOf(c.ServerList(ctx, {{"status", {"ACTIVE"}}, {"name", {"b&c", "a"}}}));
       },
       "GET", "compute/v2.1/servers/detail", "name=b%26c&name=a&status=ACTIVE", true, std::nullopt,
       fakes::Answer(200, R"({"servers":[]})")},
      {"KeypairCreate sends an empty public key",
       [](const Client& c, const Context& ctx) {
         auto k = c.KeypairCreate(ctx, "k1", "");
         if (k) {
           EXPECT_EQ(k->Name, "k1");
           EXPECT_EQ(k->PublicKey, "ssh-ed25519 AAAAC3");
           EXPECT_EQ(k->Fingerprint, "aa:bb:cc");
           EXPECT_EQ(k->Type, "ssh");
         }
         return StatusOf(k);
       },
       "POST", "compute/v2.1/os-keypairs", "", true, json::parse(R"({"keypair":{"name":"k1","public_key":""}})"),
       fakes::Answer(200, R"({"keypair":{"name":"k1","public_key":"ssh-ed25519 AAAAC3","fingerprint":"aa:bb:cc",
                                          "type":"ssh","user_id":"u1","private_key":null}})")},
      {"KeypairGet",
       [](const Client& c, const Context& ctx) {
         auto k = c.KeypairGet(ctx, kOddID);
         if (k) {
           EXPECT_EQ(k->Fingerprint, "aa:bb");
         }
         return StatusOf(k);
       },
       "GET", std::string("compute/v2.1/os-keypairs/") + kOddSeg, "", true, std::nullopt,
       fakes::Answer(200, R"({"keypair":{"name":"a/b c","fingerprint":"aa:bb","id":7}})")},
      {"KeypairDelete",
       [](const Client& c, const Context& ctx) { return c.KeypairDelete(ctx, kOddID); },
       "DELETE", std::string("compute/v2.1/os-keypairs/") + kOddSeg, "", false, std::nullopt, fakes::Answer(202)},
      {"ImageList reads one page only",
       [](const Client& c, const Context& ctx) {
         auto l = c.ImageList(ctx);
         if (l) {
           EXPECT_EQ(l->size(), 1u);
           if (!l->empty()) {
             const Image& i = l->front();
             EXPECT_EQ(i.ID, "img-1");
             EXPECT_EQ(i.Name, "debian-12");
             EXPECT_EQ(i.Status, "active");
             EXPECT_EQ(i.Visibility, "public");
             EXPECT_EQ(i.SizeBytes, 4294967296LL * 2);
             EXPECT_EQ(i.MinDiskGB, 10);
             EXPECT_EQ(i.MinRAMMB, 512);
             EXPECT_EQ(i.CreatedAt, "2024-01-01T00:00:00Z");
             EXPECT_EQ(i.Tags, (std::vector<std::string>{"lts"}));
           }
         }
         return StatusOf(l);
       },
       "GET", "image/v2/images", "", false, std::nullopt,
       fakes::Answer(200, R"({"images":[{"id":"img-1","name":"debian-12","status":"active","visibility":"public",
         "size":8589934592,"min_disk":10,"min_ram":512,"created_at":"2024-01-01T00:00:00Z","tags":["lts"],
         "virtual_size":null,"os_distro":"debian"}],"next":"/v2/images?marker=img-1","first":"/v2/images"})")},
      {"FlavorList",
       [](const Client& c, const Context& ctx) {
         auto l = c.FlavorList(ctx);
         if (l) {
           EXPECT_EQ(l->size(), 1u);
           if (!l->empty()) {
             EXPECT_EQ(l->front().ID, "f1");
             EXPECT_EQ(l->front().Name, "m1.small");
             EXPECT_EQ(l->front().VCPUs, 2);
             EXPECT_EQ(l->front().RAMMB, 2048);
             EXPECT_EQ(l->front().DiskGB, 20);
           }
         }
         return StatusOf(l);
       },
       "GET", "compute/v2.1/flavors/detail", "", false, std::nullopt,
       fakes::Answer(200, R"({"flavors":[{"id":"f1","name":"m1.small","vcpus":2,"ram":2048,"disk":20,
         "OS-FLV-EXT-DATA:ephemeral":0,"swap":"","rxtx_factor":1.0}]})")},
  };
}

TEST(ComputeOps, SendTheirRequestsAndDecodeTheirRecords) {
  Platform p;
  for (const OpCase& c : ComputeCases()) RunOpCase(p, c);
}

// How "image" and "flavor" become ids (or a flavor name) in any decoded server.
TEST(ComputeOps, ServerDecodesImageAndFlavorReferences) {
  struct Case {
    const char* json;
    std::string image, flavorID, flavorName;
  };
  const Case cases[] = {
      {R"({"image":""})", "", "", ""},
      {R"({"image":{"id":"img-a","links":[{"href":"x"}]}})", "img-a", "", ""},
      {R"({"image":"img-a"})", "img-a", "", ""},
      {R"({"image":null,"flavor":null})", "", "", ""},
      {R"({})", "", "", ""},
      {R"({"image":5,"flavor":[1]})", "", "", ""},
      {R"({"image":{"id":7}})", "", "", ""},
      {R"({"flavor":{"original_name":"m1.small","vcpus":1}})", "", "", "m1.small"},
      {R"({"flavor":{"id":"flv-a","original_name":"m1.small"}})", "", "flv-a", ""},
      {R"({"flavor":"flv-b"})", "", "flv-b", ""},
      {R"({"flavor":{"original_name":3}})", "", "", ""},
      {R"({"flavor":{"id":7,"original_name":"m1.tiny"}})", "", "", "m1.tiny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Server s;
    s.FlavorName = "stale";  // decoding replaces the whole record
    ASSERT_TRUE(DecodeJSON(c.json, s));
    EXPECT_EQ(s.ImageID, c.image);
    EXPECT_EQ(s.FlavorID, c.flavorID);
    EXPECT_EQ(s.FlavorName, c.flavorName);
  }
}

const char* const kNamedFlavorServer =
    R"({"server":{"id":"srv-1","name":"web","status":"ACTIVE","flavor":{"original_name":"m1.small"}}})";
const char* const kFlavors = R"({"flavors":[{"id":"a","name":"M1.small"},{"id":"b","name":"m1.small"},
                                           {"id":"c","name":"m1.small"}]})";

// ServerGet is a GET of the server, then (only for a flavor known by name) the flavor list.
TEST(ComputeOps, ServerGetResolvesAFlavorNamedOnly) {
  Platform p;
  const std::string server = kProxy + "compute/v2.1/servers/srv-1";
  const std::string flavors = kProxy + "compute/v2.1/flavors/detail";
  struct Case {
    const char* name;
    fakes::Answer server, flavors;
    bool ok;
    std::vector<std::string> paths;  // requests in order
    std::string flavorID;
  };
  const Case cases[] = {
      {"first exact name wins", {200, kNamedFlavorServer}, {200, kFlavors}, true, {server, flavors}, "b"},
      {"no flavor of that name", {200, kNamedFlavorServer}, {200, R"({"flavors":[{"id":"a","name":"m1.big"}]})"}, true,
       {server, flavors}, ""},
      {"flavor list fails: the server still comes back", {200, kNamedFlavorServer}, {500, R"({"detail":"boom"})"}, true,
       {server, flavors}, ""},
      {"flavor list undecodable: the server still comes back", {200, kNamedFlavorServer}, {200, R"({"flavors":7})"},
       true, {server, flavors}, ""},
      {"flavor id present: no list", {200, R"({"server":{"id":"srv-1","name":"web","status":"ACTIVE","flavor":{"id":"x"}}})"}, {200, kFlavors}, true,
       {server}, "x"},
      {"server read fails: no list", {404, ""}, {200, kFlavors}, false, {server}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.Reset();
    p.api.On("GET", server, c.server);
    p.api.On("GET", flavors, c.flavors);
    auto s = p.client->ServerGet(Context::Background(), "srv-1");
    ASSERT_EQ(s.has_value(), c.ok);
    if (s) {
      EXPECT_EQ(s->FlavorID, c.flavorID);
    } else {
      EXPECT_TRUE(HasPlatformError(Status(std::unexpected(s.error())), 404, "not_found"));
    }
    std::vector<std::string> got;
    for (const auto& r : p.Calls()) got.push_back(r.path);
    EXPECT_EQ(got, c.paths);
    const auto calls = p.Calls();
    if (calls.size() == 2) {
      EXPECT_FALSE(calls[1].HasHeader(kMicroversionHeader));
    }
  }
}

}  // namespace
}  // namespace ze5::client::testing
