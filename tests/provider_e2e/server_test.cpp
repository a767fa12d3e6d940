// ze5_server and ze5_volume_attachment in front of the real host: create, import into a fresh
// state, the in-place changes of a server (rename, resize with its confirmation, tags) and a
// destroy that detaches before it deletes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using nlohmann::json;

const std::string kSrv1 = kServers + "/srv-1";

TEST_F(ComputeTest, ServerLifecycleWithImportAndInPlaceChanges) {
  Configure(ServerBlock("web", "fl-small", "  tags      = [\"a\", \"b\"]\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  json v = Values("ze5_server.web");
  EXPECT_EQ(v["id"], "srv-1");
  EXPECT_EQ(v["status"], "ACTIVE");
  // The service names the flavor only; the provider found its id again.
  EXPECT_EQ(v["flavor_id"], "fl-small");
  EXPECT_EQ(v["tags"], json({"a", "b"}));
  EXPECT_EQ(v["addresses"], json::object());
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  ImportFresh({{"ze5_server.web", "srv-1"}});
  EXPECT_EQ(Values("ze5_server.web")["created"], v["created"]);
  Outcome after_import = Plan();
  EXPECT_EQ(after_import.exit_code, 0) << after_import.All();

  // All three in-place changes at once: rename, then resize and confirm, then tags.
  const std::size_t before = fake.api.Requests().size();
  Configure(ServerBlock("web2", "fl-large", "  tags      = [\"c\"]\n"));
  Outcome changed = Apply();
  ASSERT_EQ(changed.exit_code, 0) << changed.All();
  EXPECT_THAT(changed.out, HasSubstr("ze5_server.web will be updated in-place"));
  EXPECT_THAT(changed.out, Not(HasSubstr("must be replaced")));
  std::vector<std::string> steps;
  const auto all = fake.api.Requests();
  for (std::size_t i = before; i < all.size(); ++i)
    if (all[i].method != "GET") steps.push_back(all[i].method + " " + all[i].path + " " + all[i].body);
  EXPECT_THAT(steps, ElementsAre("PUT " + kSrv1 + R"( {"server":{"name":"web2"}})",
                                 "POST " + kSrv1 + R"(/action {"resize":{"flavorRef":"fl-large"}})",
                                 "POST " + kSrv1 + R"(/action {"confirmResize":null})",
                                 "PUT " + kSrv1 + R"(/tags {"tags":["c"]})"));
  v = Values("ze5_server.web");
  EXPECT_EQ(v["name"], "web2");
  EXPECT_EQ(v["flavor_id"], "fl-large");
  EXPECT_EQ(v["status"], "ACTIVE");
  EXPECT_EQ(v["tags"], json({"c"}));
  Outcome after_change = Plan();
  EXPECT_EQ(after_change.exit_code, 0) << after_change.All();

  // Tags no longer configured: a rename keeps the server's tags and sends no tag call.
  Configure(ServerBlock("web3", "fl-large"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("updated in-place"));
  EXPECT_EQ(fake.api.Requests("PUT", kSrv1 + "/tags").size(), 1u);
  EXPECT_EQ(store.Server("srv-1")["tags"], json({"c"}));
  EXPECT_EQ(Values("ze5_server.web")["tags"], json({"c"}));
  Outcome after_rename = Plan();
  EXPECT_EQ(after_rename.exit_code, 0) << after_rename.All();

  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls("DELETE"), ElementsAre(kSrv1));
  EXPECT_TRUE(store.Empty());
  EXPECT_THAT(Addresses(), IsEmpty());
}

TEST_F(ComputeTest, AttachmentLifecycleWithCompositeImport) {
  Configure(ServerBlock("web", "fl-small") + VolumeBlock("data", 10) + AttachmentBlock());
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  json att = Values("ze5_volume_attachment.att");
  EXPECT_EQ(att["id"], "vol-1");
  EXPECT_EQ(att["server_id"], "srv-1");
  EXPECT_EQ(att["volume_id"], "vol-1");
  EXPECT_EQ(att["device"], "/dev/vdb");  // chosen by the service
  EXPECT_EQ(store.Volume("vol-1")["status"], "in-use");
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  // An id without its server part is refused before anything is read.
  dir.RemoveFile("terraform.tfstate");
  Outcome bad = dir.Terraform({"import", "ze5_volume_attachment.att", "vol-1"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_THAT(bad.err, HasSubstr("Invalid import id")) << bad.All();
  EXPECT_THAT(bad.err, HasSubstr("ze5_volume_attachment import wants <server_id>/<attachment_id>, got \"vol-1\""));

  ImportFresh({{"ze5_server.web", "srv-1"}, {"ze5_volume.data", "vol-1"}, {"ze5_volume_attachment.att", "srv-1/vol-1"}});
  ExpectGeneratedConfigPlans(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem"), {{"ze5_server.web", "srv-1"}, {"ze5_volume.data", "vol-1"}, {"ze5_volume_attachment.att", "srv-1/vol-1"}});
  EXPECT_EQ(Values("ze5_volume_attachment.att"), att);
  Outcome after_import = Plan();
  EXPECT_EQ(after_import.exit_code, 0) << after_import.All();

  // Renaming the server and growing the attached volume change both in place; the attachment,
  // built on their ids, stays.
  Configure(ServerBlock("web2", "fl-small") + VolumeBlock("data", 20) + AttachmentBlock());
  Outcome changed = Apply();
  ASSERT_EQ(changed.exit_code, 0) << changed.All();
  EXPECT_THAT(changed.out, HasSubstr("Plan: 0 to add, 2 to change, 0 to destroy."));
  EXPECT_EQ(store.Volume("vol-1")["size"], 20);
  EXPECT_EQ(Values("ze5_volume.data")["status"], "in-use");
  EXPECT_FALSE(store.Attachment("srv-1", "vol-1").is_null());
  Outcome after_change = Plan();
  EXPECT_EQ(after_change.exit_code, 0) << after_change.All();

  // The volume is detached before either the server or the volume is deleted.
  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  const auto deletes = Calls("DELETE");
  ASSERT_EQ(deletes.size(), 3u);
  EXPECT_EQ(deletes[0], AttachmentsPath("srv-1") + "/vol-1");
  EXPECT_THAT(std::vector<std::string>(deletes.begin() + 1, deletes.end()),
              ::testing::UnorderedElementsAre(kSrv1, kVolumes + "/vol-1"));
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
