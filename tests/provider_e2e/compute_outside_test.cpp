// The compute and block-storage resources in front of the real host when the platform does
// not go along: objects deleted outside the host, a server that boots into ERROR, and deletes
// that fail with a 500.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using nlohmann::json;

// Each of the four kinds once, next to what it is built on, so that each object can go
// away on its own: a lone server (with the attributes state keeps as configured), an
// attachment with a named device, a lone volume and a snapshot.
const char* const kFourKinds = R"(
resource "ze5_server" "lone" {
  name            = "lone"
  image_id        = "img-1"
  flavor_id       = "fl-small"
  networks        = ["net-a", "net-b"]
  security_groups = ["web"]
  user_data       = "#cloud-config"
}
resource "ze5_server" "host" {
  name      = "host"
  image_id  = "img-1"
  flavor_id = "fl-small"
}
resource "ze5_volume" "disk" {
  name    = "disk"
  size_gb = 10
}
resource "ze5_volume_attachment" "att" {
  server_id = ze5_server.host.id
  volume_id = ze5_volume.disk.id
  device    = "/dev/vdc"
}
resource "ze5_volume" "lone" {
  name    = "lone"
  size_gb = 10
}
resource "ze5_volume" "base" {
  name    = "base"
  size_gb = 10
}
resource "ze5_volume_snapshot" "snap" {
  volume_id = ze5_volume.base.id
  name      = "nightly"
}
)";

// Objects that go away behind the host's back: the next plan creates exactly them again, and
// an apply does so and leaves nothing to plan.
TEST_F(ComputeTest, ObjectsDeletedOutsideArePlannedAndCreatedAgain) {
  Configure(kFourKinds);
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const std::vector<std::string> addresses = Addresses();
  ASSERT_EQ(addresses.size(), 7u);
  // Created in parallel, so the ids come from the state.
  const std::string server = Values("ze5_server.lone")["id"], host = Values("ze5_server.host")["id"],
                    attachment = Values("ze5_volume_attachment.att")["id"], volume = Values("ze5_volume.lone")["id"],
                    snapshot = Values("ze5_volume_snapshot.snap")["id"];
  store.DropServer(server);
  store.DropAttachment(host, attachment);
  store.DropVolume(volume);
  store.DropSnapshot(snapshot);

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  for (const char* gone : {"ze5_server.lone", "ze5_volume_attachment.att", "ze5_volume.lone", "ze5_volume_snapshot.snap"})
    EXPECT_THAT(plan.out, HasSubstr(std::string(gone) + " will be created"));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 4 to add, 0 to change, 0 to destroy."));
  EXPECT_THAT(plan.All(), Not(HasSubstr("Error")));

  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_EQ(Addresses(), addresses);
  EXPECT_NE(Values("ze5_server.lone")["id"], server);
  EXPECT_NE(Values("ze5_volume.lone")["id"], volume);
  EXPECT_NE(Values("ze5_volume_snapshot.snap")["id"], snapshot);
  EXPECT_EQ(store.Attachment(host, attachment)["device"], "/dev/vdc");
  Outcome after = Plan();
  EXPECT_EQ(after.exit_code, 0) << after.All();
}

// A server that ends in ERROR stays in state (tainted); the next apply deletes it and builds
// its replacement, so exactly one server is left.
TEST_F(ComputeTest, ServerThatEntersErrorIsTrackedAndReplaced) {
  store.SetBootStatus("ERROR");
  Configure(ServerBlock("web", "fl-small"));
  Outcome applied = Apply();
  EXPECT_EQ(applied.exit_code, 1);
  EXPECT_THAT(applied.err, HasSubstr("Error waiting for server to become ACTIVE")) << applied.All();
  EXPECT_THAT(applied.err, HasSubstr("server srv-1 entered ERROR state"));
  EXPECT_THAT(Addresses(), ElementsAre("ze5_server.web"));
  EXPECT_EQ(Values("ze5_server.web")["id"], "srv-1");
  EXPECT_EQ(store.Server("srv-1")["status"], "ERROR");

  store.SetBootStatus("ACTIVE");
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("1 added, 0 changed, 1 destroyed"));
  EXPECT_THAT(Calls("DELETE"), ElementsAre(kServers + "/srv-1"));
  EXPECT_THAT(store.ServerIDs(), ElementsAre("srv-2"));
  EXPECT_EQ(Values("ze5_server.web")["id"], "srv-2");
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
