// Block storage operations against the fake platform: the request each sends and the record it decodes.
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

using nlohmann::json;

// Checks the volume, snapshot and volume attachment operations by table: a row pairs a call with
// the method, path, query, microversion flag and JSON body it must produce, and with the answer to
// serve. The single test hands the rows one by one to RunOpCase on a shared platform. Inside a row
// the lambda may compare the decoded record with the answer, then it yields a Status, which lets
// calls with different record types share one table.
const char* const kVolumeAnswer = R"({"volume":{
  "id":"vol-1","name":"data","status":"in-use","size":10,"volume_type":"ssd","availability_zone":"az1",
  "description":"d","bootable":"true","created_at":"2024-05-01T10:00:00.000000","encrypted":false,
  "attachments":[{"server_id":"srv-1","attachment_id":"att-1","device":"/dev/vdb","volume_id":"vol-1"}],
  "metadata":{}}})";

const char* const kSnapshotAnswer = R"({"snapshot":{
  "id":"snap-1","name":"nightly","description":"d","volume_id":"vol-1","status":"available","size":10,
  "created_at":"2024-05-01T10:00:00.000000","progress":"100%"}})";

std::vector<OpCase> StorageCases() {
  // kOddSeg is the escaped form of kOddID: "z/1 x" becomes "z%2F1%20x", so the volume path ends in
  // that one segment. An unescaped slash would split the id in two and no longer match.
  const std::string vol = std::string("volume/v3/volumes/") + kOddSeg;
  const std::string snap = std::string("volume/v3/snapshots/") + kOddSeg;
  // Attachments are reached through the compute service under the server's id, so kOddID stands
  // for a server in the attachment rows, not for a volume.
  const std::string att = std::string("compute/v2.1/servers/") + kOddSeg + "/os-volume_attachments";
  // A row gives name, call, method, escaped path, query, microversion flag, body and answer, in
  // that order. std::nullopt as the body means that the request must carry none, which is not the
  // same as an empty object.
  return {
      {"VolumeCreate with every text",
       [](const Client& c, const Context& ctx) {
         // With every text given, every key appears in the body. The next row passes them empty:
         // type, zone and description drop out, but the empty name stays, giving
         // {"name":"","size":10}.
         auto v = c.VolumeCreate(ctx, "data", 10, "ssd", "az1", "d");
         if (v) {
           EXPECT_EQ(v->ID, "vol-1");
           // The answer holds "bootable" as text, unlike the boolean "encrypted", and the record
           // keeps it as text.
           EXPECT_EQ(v->Bootable, "true");
           EXPECT_EQ(v->Attachments.size(), 1u);
           // EXPECT_EQ lets the test go on after a wrong size, so this guard keeps index 0 from
           // being read in an empty vector.
           if (!v->Attachments.empty()) {
             EXPECT_EQ(v->Attachments[0].ServerID, "srv-1");
             EXPECT_EQ(v->Attachments[0].AttachmentID, "att-1");
             EXPECT_EQ(v->Attachments[0].Device, "/dev/vdb");
           }
         }
         // A failed call skips the checks above; its error leaves through the status, where the
         // runner reports it.
         return StatusOf(v);
       },
       "POST", "volume/v3/volumes", "", false,
       json::parse(R"({"volume":{"name":"data","size":10,"volume_type":"ssd","availability_zone":"az1","description":"d"}})"),
       fakes::Answer(202, kVolumeAnswer)},
      {"VolumeCreate with an empty name and no optional texts",
       [](const Client& c, const Context& ctx) { return StatusOf(c.VolumeCreate(ctx, "", 10, "", "", "")); },
       "POST", "volume/v3/volumes", "", false, json::parse(R"({"volume":{"name":"","size":10}})"),
       fakes::Answer(202, R"({"volume":{"id":"vol-2","status":"creating","bootable":"false"}})")},
      {"VolumeGet decodes the whole volume",
       [](const Client& c, const Context& ctx) {
         // VolumeGet refuses an answer whose id is not the one asked for, so the shared answer is
         // served with kOddID in place of "vol-1".
         auto v = c.VolumeGet(ctx, kOddID);
         if (v) {
           EXPECT_EQ(v->ID, kOddID);
           EXPECT_EQ(v->Name, "data");
           EXPECT_EQ(v->Status, "in-use");
           EXPECT_EQ(v->SizeGB, 10);
           EXPECT_EQ(v->VolumeType, "ssd");
           EXPECT_EQ(v->AvailabilityZone, "az1");
           EXPECT_EQ(v->Description, "d");
           EXPECT_EQ(v->Bootable, "true");
           EXPECT_EQ(v->CreatedAt, "2024-05-01T10:00:00.000000");
           EXPECT_EQ(v->Attachments.size(), 1u);
         }
         return StatusOf(v);
       },
       "GET", vol, "", false, std::nullopt, fakes::Answer(200, AnsweredFor(kVolumeAnswer, "volume", kOddID))},
      {"VolumeUpdate sends an empty description (clearing it)",
       [](const Client& c, const Context& ctx) { return c.VolumeUpdate(ctx, kOddID, "data", ""); },
       "PUT", vol, "", false, json::parse(R"({"volume":{"name":"data","description":""}})"),
       fakes::Answer(200, kVolumeAnswer)},
      {"VolumeExtend",
       [](const Client& c, const Context& ctx) { return c.VolumeExtend(ctx, kOddID, 20); },
       "POST", vol + "/action", "", false, json::parse(R"({"os-extend":{"new_size":20}})"), fakes::Answer(202)},
      {"VolumeDelete",
       [](const Client& c, const Context& ctx) { return c.VolumeDelete(ctx, kOddID); },
       "DELETE", vol, "", false, std::nullopt, fakes::Answer(202)},
      {"SnapshotCreate without force sends no force",
       [](const Client& c, const Context& ctx) {
         // An empty description and a false force are both left out, so only "volume_id" and
         // "name" are sent. The next row gives "d" and true, and both keys appear.
         auto s = c.SnapshotCreate(ctx, "vol-1", "nightly", "", false);
         if (s) {
           EXPECT_EQ(s->ID, "snap-1");
           EXPECT_EQ(s->Name, "nightly");
           // The call passed an empty description, so finding "d" proves that the field comes from
           // the answer and not from the argument.
           EXPECT_EQ(s->Description, "d");
           EXPECT_EQ(s->VolumeID, "vol-1");
           EXPECT_EQ(s->Status, "available");
           EXPECT_EQ(s->SizeGB, 10);
           EXPECT_EQ(s->CreatedAt, "2024-05-01T10:00:00.000000");
         }
         return StatusOf(s);
       },
       "POST", "volume/v3/snapshots", "", false, json::parse(R"({"snapshot":{"volume_id":"vol-1","name":"nightly"}})"),
       fakes::Answer(202, kSnapshotAnswer)},
      {"SnapshotCreate with force and a description",
       [](const Client& c, const Context& ctx) { return StatusOf(c.SnapshotCreate(ctx, "vol-1", "n", "d", true)); },
       "POST", "volume/v3/snapshots", "", false,
       json::parse(R"({"snapshot":{"volume_id":"vol-1","name":"n","description":"d","force":true}})"),
       fakes::Answer(202, kSnapshotAnswer)},
      {"SnapshotGet",
       [](const Client& c, const Context& ctx) {
         auto s = c.SnapshotGet(ctx, kOddID);
         if (s) {
           EXPECT_EQ(s->Status, "available");
         }
         return StatusOf(s);
       },
       "GET", snap, "", false, std::nullopt, fakes::Answer(200, AnsweredFor(kSnapshotAnswer, "snapshot", kOddID))},
      {"SnapshotUpdate sends both texts, also when empty",
       [](const Client& c, const Context& ctx) { return c.SnapshotUpdate(ctx, kOddID, "", ""); },
       "PUT", snap, "", false, json::parse(R"({"snapshot":{"name":"","description":""}})"),
       fakes::Answer(200, kSnapshotAnswer)},
      {"SnapshotDelete",
       [](const Client& c, const Context& ctx) { return c.SnapshotDelete(ctx, kOddID); },
       "DELETE", snap, "", false, std::nullopt, fakes::Answer(202)},
      {"VolumeAttachmentCreate without a device: only volumeId, no microversion",
       [](const Client& c, const Context& ctx) {
         // The server id goes into the path alone and the empty device is dropped, leaving only
         // "volumeId" in the wrapper object. The null "tag" in the answer must not disturb
         // decoding.
         auto a = c.VolumeAttachmentCreate(ctx, kOddID, "vol-1", "");
         if (a) {
           EXPECT_EQ(a->ID, "att-1");
           EXPECT_EQ(a->VolumeID, "vol-1");
           EXPECT_EQ(a->ServerID, "srv-1");
           EXPECT_EQ(a->Device, "/dev/vdb");
         }
         return StatusOf(a);
       },
       "POST", att, "", false, json::parse(R"({"volumeAttachment":{"volumeId":"vol-1"}})"),
       fakes::Answer(200, R"({"volumeAttachment":{"id":"att-1","volumeId":"vol-1","serverId":"srv-1","device":"/dev/vdb",
                                                  "tag":null}})")},
      {"VolumeAttachmentCreate with a device",
       [](const Client& c, const Context& ctx) { return StatusOf(c.VolumeAttachmentCreate(ctx, kOddID, "vol-1", "/dev/vdc")); },
       "POST", att, "", false, json::parse(R"({"volumeAttachment":{"volumeId":"vol-1","device":"/dev/vdc"}})"),
       fakes::Answer(200, R"({"volumeAttachment":{"id":"att-2"}})")},
      {"VolumeAttachmentGet: both ids escaped",
       [](const Client& c, const Context& ctx) {
         // Each id is escaped by itself, so "x/y" adds the single segment "x%2Fy" after the
         // collection. The answer has no "serverId" and must still decode.
         auto a = c.VolumeAttachmentGet(ctx, kOddID, "x/y");
         if (a) {
           EXPECT_EQ(a->Device, "/dev/vdb");
         }
         return StatusOf(a);
       },
       "GET", att + "/x%2Fy", "", false, std::nullopt,
       fakes::Answer(200, R"({"volumeAttachment":{"id":"x/y","volumeId":"vol-1","device":"/dev/vdb"}})")},
      {"VolumeAttachmentDelete",
       [](const Client& c, const Context& ctx) { return c.VolumeAttachmentDelete(ctx, kOddID, "x/y"); },
       "DELETE", att + "/x%2Fy", "", false, std::nullopt, fakes::Answer(202)},
  };
}

TEST(StorageOps, SendTheirRequestsAndDecodeTheirRecords) {
  // One platform serves the whole table. RunOpCase resets its routes and recorded requests first,
  // so the count of exactly one request holds per row.
  Platform p;
  // The loop keeps the returned vector alive until it ends, so the reference stays valid.
  for (const OpCase& c : StorageCases()) RunOpCase(p, c);
}

}  // namespace
}  // namespace ze5::client::testing
