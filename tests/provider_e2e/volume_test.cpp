// ze5_volume and ze5_volume_snapshot in front of the real host: create, import into a fresh
// state, a rename and a grow that are in-place updates (a shrink warned of at plan and refused by
// the apply, which does not hold up the destroy), a snapshot rename,
// and a destroy that removes the snapshot before its volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

const std::string kVol1 = kVolumes + "/vol-1";

TEST_F(ComputeTest, VolumeLifecycleWithImportGrowAndRename) {
  Configure(VolumeBlock("data", 10, "  description = \"first\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  json v = Values("ze5_volume.data");
  EXPECT_EQ(v["id"], "vol-1");
  EXPECT_EQ(v["status"], "available");
  EXPECT_EQ(v["size_gb"], 10);
  // Not configured: the service's choice is kept.
  EXPECT_EQ(v["volume_type"], "standard");
  EXPECT_EQ(v["availability_zone"], "nova");
  EXPECT_EQ(v["bootable"], false);
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  ImportFresh({{"ze5_volume.data", "vol-1"}});
  EXPECT_EQ(Values("ze5_volume.data"), v);
  Outcome after_import = Plan();
  EXPECT_EQ(after_import.exit_code, 0) << after_import.All();

  // A rename and a grow together: an update (the unconfigured type and zone do not replace it).
  Configure(VolumeBlock("data2", 20, "  description = \"first\"\n"));
  Outcome grown = Apply();
  ASSERT_EQ(grown.exit_code, 0) << grown.All();
  EXPECT_THAT(grown.out, HasSubstr("ze5_volume.data will be updated in-place"));
  EXPECT_THAT(grown.out, Not(HasSubstr("must be replaced")));
  // Only the status may move with a rename and an extend.
  EXPECT_THAT(KnownAfterApply(grown.out), ElementsAre("status"));
  ASSERT_EQ(fake.api.Requests("PUT", kVol1).size(), 1u);
  EXPECT_EQ(json::parse(fake.api.Requests("PUT", kVol1)[0].body),
            json::parse(R"({"volume":{"name":"data2","description":"first"}})"));
  ASSERT_EQ(fake.api.Requests("POST", kVol1 + "/action").size(), 1u);
  EXPECT_EQ(json::parse(fake.api.Requests("POST", kVol1 + "/action")[0].body),
            json::parse(R"({"os-extend":{"new_size":20}})"));
  v = Values("ze5_volume.data");
  EXPECT_EQ(v["name"], "data2");
  EXPECT_EQ(v["size_gb"], 20);
  EXPECT_EQ(store.Volume("vol-1")["size"], 20);
  Outcome after_grow = Plan();
  EXPECT_EQ(after_grow.exit_code, 0) << after_grow.All();

  // A shrink (with a rename) is a warning at plan; the apply refuses it before sending
  // anything, leaving both the volume and the state as they were.
  Configure(VolumeBlock("data3", 5, "  description = \"first\"\n"));
  Outcome shrunk = Apply();
  EXPECT_EQ(shrunk.exit_code, 1);
  EXPECT_THAT(shrunk.All(), HasSubstr("Warning: Cannot shrink a volume: the apply will refuse this change"));
  EXPECT_THAT(shrunk.err, HasSubstr("Error: Cannot shrink a volume")) << shrunk.All();
  EXPECT_EQ(fake.api.Requests("POST", kVol1 + "/action").size(), 1u);
  EXPECT_EQ(fake.api.Requests("PUT", kVol1).size(), 1u);
  EXPECT_EQ(Values("ze5_volume.data")["size_gb"], 20);
  EXPECT_EQ(Values("ze5_volume.data")["name"], "data2");
  EXPECT_EQ(store.Volume("vol-1")["size"], 20);
  EXPECT_EQ(store.Volume("vol-1")["name"], "data2");

  // The host plans once more before a destroy, with the shrink still configured: that plan only
  // warns, so the destroy goes through.
  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls("DELETE"), ElementsAre(kVol1));
  EXPECT_TRUE(store.Empty());
}

TEST_F(ComputeTest, SnapshotLifecycleWithImportAndRename) {
  Configure(VolumeBlock("data", 10) + SnapshotBlock("nightly"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  json s = Values("ze5_volume_snapshot.snap");
  EXPECT_EQ(s["id"], "snap-1");
  EXPECT_EQ(s["volume_id"], "vol-1");
  EXPECT_EQ(s["status"], "available");
  EXPECT_EQ(s["size_gb"], 10);
  EXPECT_EQ(s["force"], false);
  EXPECT_FALSE(json::parse(fake.api.Requests("POST", kSnapshots).at(0).body)["snapshot"].contains("force"));
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  // After an import force is unknown to the service; the read makes it false, as configured.
  ImportFresh({{"ze5_volume.data", "vol-1"}, {"ze5_volume_snapshot.snap", "snap-1"}});
  ExpectGeneratedConfigPlans(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem"), {{"ze5_volume.data", "vol-1"}, {"ze5_volume_snapshot.snap", "snap-1"}});
  EXPECT_EQ(Values("ze5_volume_snapshot.snap"), s);
  Outcome after_import = Plan();
  EXPECT_EQ(after_import.exit_code, 0) << after_import.All();

  Configure(VolumeBlock("data", 10) + SnapshotBlock("weekly", "  description = \"kept\"\n"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_volume_snapshot.snap will be updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_THAT(KnownAfterApply(renamed.out), ElementsAre("status"));
  EXPECT_EQ(store.Snapshot("snap-1")["name"], "weekly");
  EXPECT_EQ(store.Snapshot("snap-1")["description"], "kept");
  Outcome after_rename = Plan();
  EXPECT_EQ(after_rename.exit_code, 0) << after_rename.All();

  // The volume refuses deletion while it has snapshots: the snapshot goes first.
  Outcome destroyed = Destroy();
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls("DELETE"), ElementsAre(kSnapshots + "/snap-1", kVol1));
  EXPECT_TRUE(store.Empty());
}

// An empty volume_type or availability_zone is what the client leaves out, so the service would
// fill in "standard" or its zone, which the state could not hold: the host's check of the
// configuration refuses it, naming the attribute, before any volume call. Unset, both take the
// service's values and the next plan is empty; so is an attachment's empty device.
TEST_F(ComputeTest, AnEmptyVolumeTypeZoneOrDeviceIsRefusedBeforeAnyCall) {
  const auto storage_calls = [this] {
    std::size_t n = 0;
    for (const fakes::Recorded& r : fake.api.Requests())
      n += r.path.starts_with(kVolumes) || r.path.find("os-volume_attachments") != std::string::npos;
    return n;
  };
  struct Case {
    std::string config, detail;
  } cases[] = {
      {VolumeBlock("data", 10, "  volume_type = \"\"\n"), "Attribute volume_type string length must be at least 1"},
      {VolumeBlock("data", 10, "  availability_zone = \"\"\n"),
       "Attribute availability_zone string length must be at least 1"},
      {ServerBlock("web", "fl-small") + VolumeBlock("data", 10) + AttachmentBlock("  device = \"\"\n"),
       "Attribute device string length must be at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    Configure(c.config);
    Outcome refused = Plan();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(refused.err, HasSubstr(c.detail));
    EXPECT_EQ(storage_calls(), 0u) << "a call before the refusal";
  }

  Configure(VolumeBlock("data", 10));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  EXPECT_EQ(Values("ze5_volume.data")["volume_type"], "standard");
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();
}

}  // namespace
}  // namespace ze5::e2e
