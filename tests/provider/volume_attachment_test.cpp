// ze5_volume_attachment through the engine against the fake platform: attach with the device
// the service chose, detach that treats an already detached volume as done, composite import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using fakes::Answer;
using nlohmann::json;

// The server id is part of the path, so requests reach these answers only when the resource's
// server_id is srv1.
const std::string kAttachments = kProxy + "compute/v2.1/servers/srv1/os-volume_attachments";
const std::string kA1 = kAttachments + "/a1";
constexpr const char* kType = "ze5_volume_attachment";

// The ids match those in State(), so a read answered with /dev/vdb gives exactly that state. An
// empty device is sent as "", not left out.
std::string AttachmentAnswer(const std::string& device) {
  return json{{"volumeAttachment", {{"id", "a1"}, {"volumeId", "v1"}, {"serverId", "srv1"}, {"device", device}}}}
      .dump();
}

class VolumeAttachmentTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against an unconfigured
  // provider.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  // A null device means the attribute is not configured, which differs from an empty text.
  tf::Value Config(const char* device = nullptr, const char* volume = "v1") {
    return h.ResourceConfig(kType, {{"server_id", Str("srv1")},
                                    {"volume_id", Str(volume)},
                                    {"device", device ? Str(device) : tf::Value()}});
  }
  // The state that create, an unchanged plan and a read after import must all arrive at. Keep its
  // values in step with kA1 and AttachmentAnswer.
  tf::Value State() {
    return h.ResourceConfig(kType, {{"id", Str("a1")}, {"server_id", Str("srv1")}, {"volume_id", Str("v1")},
                                    {"device", Str("/dev/vdb")}});
  }
  // gtest builds a new fixture for each test, so answers and recorded requests last for one test
  // only.
  Harness h;
};

TEST_F(VolumeAttachmentTest, CreateStoresTheDeviceTheServiceChose) {
  // The create answer names no device yet; the read after it does.
  h.fake.api.On("POST", kAttachments, {200, AttachmentAnswer("")});
  h.fake.api.On("GET", kA1, {200, AttachmentAnswer("/dev/vdb")});
  Step made = h.Create(kType, Config());
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(made.value, State());
  auto sent = h.fake.api.Requests("POST", kAttachments);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared: an unconfigured device is left out rather than sent as "" or null.
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"volumeAttachment", {{"volumeId", "v1"}}}}));

  // This replaces the earlier GET answer, while the POST answer with its empty device still
  // stands.
  h.fake.api.On("GET", kA1, {500, R"({"message":"boom"})"});
  made = h.Create(kType, Config("/dev/vdb"));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error reading volume attachment after create"));
  // The attachment exists: it stays in state with the device asked for.
  ExpectTracked(h, kType, made, Str("a1"));
  // The POST answered "" and the read failed, so this value can only come from the configuration.
  EXPECT_EQ(Attr(made.value, "device"), Str("/dev/vdb"));
  // Both creates are on record because nothing was reset between them; back() picks the second.
  EXPECT_EQ(json::parse(h.fake.api.Requests("POST", kAttachments).back().body),
            (json{{"volumeAttachment", {{"volumeId", "v1"}, {"device", "/dev/vdb"}}}}));
}

TEST_F(VolumeAttachmentTest, AnUnconfiguredDeviceKeepsItsValueAndChangesReplace) {
  std::vector<tf::Path> replace;
  Step same = h.Plan(kType, State(), Config(), &replace);
  ASSERT_FALSE(same.diags.HasError()) << same.diags.String();
  // The unset device is planned as the stored /dev/vdb, not as unknown, so nothing differs and
  // nothing is replaced.
  EXPECT_EQ(same.value, State());
  EXPECT_TRUE(replace.empty());

  // Each configuration changes one attribute: the device from /dev/vdb to /dev/vdc, then the
  // volume from v1 to v2 with the device unset. The one list serves both rounds, so a size of 1
  // also relies on Plan filling it afresh.
  for (const tf::Value& changed : {Config("/dev/vdc"), Config(nullptr, "v2")}) {
    SCOPED_TRACE(changed.String());
    Step plan = h.Plan(kType, State(), changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace.size(), 1u);
  }

  // Apply is called directly with a prior and a planned state, because a planned change would
  // force replacement and not come here as an update.
  Step up = h.Apply(kType, State(), State(), Config());
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Unexpected volume attachment update"));
  EXPECT_EQ(up.diags[0].detail, "All ze5_volume_attachment attributes force replacement; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(VolumeAttachmentTest, ReadRefreshesAndRemovesOnNotFound) {
  // The answer has no serverId, so server_id must be kept from the prior state, while v9 and the
  // empty device overwrite what was stored.
  h.fake.api.On("GET", kA1, {200, json{{"volumeAttachment", {{"id", "a1"}, {"volumeId", "v9"}, {"device", ""}}}}.dump()});
  Step read = h.Read(kType, State());
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "volume_id"), Str("v9"));
  EXPECT_EQ(Attr(read.value, "device"), Str(""));
  EXPECT_EQ(Attr(read.value, "server_id"), Str("srv1"));

  h.fake.api.On("GET", kA1, {404, R"({"itemNotFound":{"message":"gone"}})"});
  Step gone = h.Read(kType, State());
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  // A null value without diagnostics drops the attachment from state; the 503 below is reported as
  // an error instead.
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kA1, {503, R"({"message":"down"})"});
  EXPECT_THAT(Summaries(h.Read(kType, State()).diags), ElementsAre("Error reading volume attachment"));
}

TEST_F(VolumeAttachmentTest, DetachAcceptsAnAlreadyDetachedVolume) {
  // Neither the status nor the text settles it alone. A 400 passes by its code, or by a "not
  // attached" message in any letter case under badRequest or at the top level; the same words
  // under conflictingRequest fail with 400 and 409 alike.
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
  } cases[] = {
      {"detached", {202}, true},
      {"not found", {404, R"({"itemNotFound":{"message":"gone"}})"}, true},
      {"volume_detached code", {400, R"({"code":"volume_detached","message":"x"})"}, true},
      {"badRequest not currently attached",
       {400, R"({"badRequest":{"message":"Volume v1 is NOT CURRENTLY ATTACHED to srv1"}})"}, true},
      {"no upstream not attached", {400, R"({"message":"volume not attached"})"}, true},
      {"other upstream key", {400, R"({"conflictingRequest":{"message":"not currently attached"}})"}, false},
      {"conflict", {409, R"({"conflictingRequest":{"message":"not currently attached"}})"}, false},
      {"server error", {500, R"({"message":"boom"})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's answer and requests, which the count of one below depends on.
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kA1, c.answer);
    Step del = h.Destroy(kType, State());
    if (c.ok) {
      EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
    } else {
      EXPECT_THAT(Summaries(del.diags), ElementsAre("Error detaching volume"));
    }
    // Exactly one DELETE even after the 409 and the 500: a failed detach is not retried.
    EXPECT_EQ(h.fake.api.Requests("DELETE", kA1).size(), 1u);
  }
}

TEST_F(VolumeAttachmentTest, ImportSplitsServerAndAttachmentIds) {
  // The id is split at the first slash, so "srv1/a/b" gives srv1 and a/b. A missing slash or an
  // empty half is refused.
  struct Case {
    const char* id;
    const char* server;      // nullptr: refused
    const char* attachment;
  } cases[] = {
      {"srv1/a1", "srv1", "a1"}, {"srv1/a/b", "srv1", "a/b"}, {"srv1", nullptr, nullptr},
      {"/a1", nullptr, nullptr}, {"srv1/", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Step imported = h.Import(kType, c.id);
    if (c.server) {
      ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
      EXPECT_EQ(Attr(imported.value, "server_id"), Str(c.server));
      EXPECT_EQ(Attr(imported.value, "id"), Str(c.attachment));
      // The import id does not carry the volume, so it stays null until a read.
      EXPECT_TRUE(Attr(imported.value, "volume_id").IsNull());
    } else {
      ASSERT_THAT(Summaries(imported.diags), ElementsAre("Invalid import id"));
      EXPECT_EQ(imported.diags[0].detail,
                "ze5_volume_attachment import wants <server_id>/<attachment_id>, got \"" + std::string(c.id) + "\"");
      // The error is about the import id, not an attribute, so it carries no path.
      EXPECT_FALSE(imported.diags[0].path);
    }
  }
  // The following Read fills the rest from the split ids.
  h.fake.api.On("GET", kA1, {200, AttachmentAnswer("/dev/vdb")});
  // Only kA1 has an answer, so the read succeeds only if both halves of the id went into the
  // request path.
  Step read = h.Read(kType, h.Import(kType, "srv1/a1").value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State());
}

}  // namespace
}  // namespace ze5::provider::testing
