// The compute and block-storage resources in front of the real host when the platform does
// not go along: objects deleted outside the host, a server that boots into ERROR, and deletes
// that fail with a 500.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using nlohmann::json;

struct OutsideCase {
  const char* name;
  std::string config;
  std::function<void(ComputeStore&)> drop;
  std::string address;     // the one resource to be created again
  std::string id_after;    // its id once recreated
};

class DeletedOutside : public ComputeTest, public ::testing::WithParamInterface<OutsideCase> {};

// The object goes away behind the host's back: the next plan creates it again, and only it,
// and an apply does so and leaves nothing to plan.
TEST_P(DeletedOutside, IsPlannedAndCreatedAgain) {
  const OutsideCase& c = GetParam();
  Configure(c.config);
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const std::size_t resources = Addresses().size();
  c.drop(store);

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr(c.address + " will be created"));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_THAT(plan.All(), Not(HasSubstr("Error")));

  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_EQ(Values(c.address)["id"], c.id_after);
  EXPECT_EQ(Addresses().size(), resources);
  Outcome after = Plan();
  EXPECT_EQ(after.exit_code, 0) << after.All();
}

INSTANTIATE_TEST_SUITE_P(
    Compute, DeletedOutside,
    ::testing::Values(
        // With networks, security groups and user data, which state keeps as configured.
        OutsideCase{"server",
                    ServerBlock("web", "fl-small",
                                "  networks        = [\"net-a\", \"net-b\"]\n"
                                "  security_groups = [\"web\"]\n  user_data       = \"#cloud-config\"\n"),
                    [](ComputeStore& s) { s.DropServer("srv-1"); }, "ze5_server.web", "srv-2"},
        OutsideCase{"volume", VolumeBlock("data", 10), [](ComputeStore& s) { s.DropVolume("vol-1"); },
                    "ze5_volume.data", "vol-2"},
        OutsideCase{"snapshot", VolumeBlock("data", 10) + SnapshotBlock("nightly"),
                    [](ComputeStore& s) { s.DropSnapshot("snap-1"); }, "ze5_volume_snapshot.snap", "snap-2"},
        // With the device named, as it is sent and kept.
        OutsideCase{"attachment",
                    ServerBlock("web", "fl-small") + VolumeBlock("data", 10) +
                        AttachmentBlock("  device    = \"/dev/vdc\"\n"),
                    [](ComputeStore& s) { s.DropAttachment("srv-1", "vol-1"); }, "ze5_volume_attachment.att",
                    "vol-1"}),
    [](const ::testing::TestParamInfo<OutsideCase>& i) { return std::string(i.param.name); });

TEST_F(ComputeTest, ServerThatEntersErrorIsNotRecorded) {
  store.SetBootStatus("ERROR");
  Configure(ServerBlock("web", "fl-small"));
  Outcome applied = Apply();
  EXPECT_EQ(applied.exit_code, 1);
  EXPECT_THAT(applied.err, HasSubstr("Error waiting for server to become ACTIVE")) << applied.All();
  EXPECT_THAT(applied.err, HasSubstr("server srv-1 entered ERROR state"));
  EXPECT_THAT(Addresses(), IsEmpty());
  // The failed create leaves the server on the platform; nothing deletes it.
  EXPECT_EQ(store.Server("srv-1")["status"], "ERROR");
  EXPECT_TRUE(fake.api.Requests("DELETE", kServers + "/srv-1").empty());
}

// Each failed delete names its object and keeps it in state; what depends on a kept object
// is not deleted either, and a later destroy finishes the work.
TEST_F(ComputeTest, FailedDeletesKeepTheirObjectsInState) {
  Configure(ServerBlock("web", "fl-small") + VolumeBlock("data", 10) + AttachmentBlock() +
            SnapshotBlock("nightly", "  force     = true\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const fakes::Answer broken(500, R"({"computeFault":{"code":500,"message":"internal failure"}})");

  fake.api.Queue("DELETE", AttachmentsPath("srv-1") + "/vol-1", broken);
  fake.api.Queue("DELETE", kSnapshots + "/snap-1", broken);
  Outcome first = Destroy();
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_THAT(first.err, HasSubstr("Error detaching volume")) << first.All();
  EXPECT_THAT(first.err, HasSubstr("Error deleting volume snapshot"));
  EXPECT_THAT(first.err, HasSubstr("internal failure (HTTP 500)"));
  EXPECT_THAT(Addresses(), UnorderedElementsAre("ze5_server.web", "ze5_volume.data", "ze5_volume_attachment.att",
                                                "ze5_volume_snapshot.snap"));
  EXPECT_TRUE(fake.api.Requests("DELETE", kServers + "/srv-1").empty());
  EXPECT_TRUE(fake.api.Requests("DELETE", kVolumes + "/vol-1").empty());

  fake.api.Queue("DELETE", kServers + "/srv-1", broken);
  fake.api.Queue("DELETE", kVolumes + "/vol-1", broken);
  Outcome second = Destroy();
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_THAT(second.err, HasSubstr("Error deleting server")) << second.All();
  EXPECT_THAT(second.err, HasSubstr("Error deleting volume"));
  EXPECT_THAT(Addresses(), UnorderedElementsAre("ze5_server.web", "ze5_volume.data"));
  // A 500 is no busy volume: one attempt, no retry.
  EXPECT_EQ(fake.api.Requests("DELETE", kVolumes + "/vol-1").size(), 1u);

  Outcome last = Destroy();
  ASSERT_EQ(last.exit_code, 0) << last.All();
  EXPECT_THAT(Addresses(), IsEmpty());
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
