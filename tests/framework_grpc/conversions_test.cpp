// The protocol conversions: schemas as the host reads them, diagnostics that survive protobuf,
// and every field of a request or an answer in its own field on the other side.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/grpc/conversions.h"
#include "framework/plan_modifier.h"

namespace {

using tf::Type;

// Each attribute exercises its own part of the conversion: id is a plain computed value, tags has
// a compound type with sensitivity and deprecation, and rules is a nested set. The checks go by
// index, so the converter must also keep the attributes in their declared order.
TEST(ToProto, SchemaCarriesTypesNestingFlagsAndHelp) {
  tf::Schema s;
  s.description = "The *thing*.";
  s.attributes = {
      {.name = "id", .type = Type::String(), .computed = true, .description = "The id.",
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "tags", .type = Type::Map(Type::List(Type::Number())), .optional = true, .sensitive = true,
       .deprecation_message = "Use labels."},
      {.name = "rules", .nesting = tf::Nesting::Set,
       .attributes = {{.name = "port", .type = Type::Number(), .required = true}}, .optional = true},
  };
  tfplugin6::Schema out;
  tf::to_proto::Schema(s, &out);
  // The schema above sets no version, so the default of 0 has to come through.
  EXPECT_EQ(out.version(), 0);
  const auto& b = out.block();
  EXPECT_EQ(b.description(), "The *thing*.");
  EXPECT_EQ(b.description_kind(), tfplugin6::MARKDOWN);
  ASSERT_EQ(b.attributes_size(), 3);
  EXPECT_EQ(b.attributes(0).name(), "id");
  // The type travels as JSON text, so a primitive keeps its quotes: eight characters here, not the
  // six of the bare word.
  EXPECT_EQ(b.attributes(0).type(), "\"string\"");
  EXPECT_TRUE(b.attributes(0).computed());
  // Flags left unset on the input must stay false: id is computed only, and must not turn optional
  // or required on the way.
  EXPECT_FALSE(b.attributes(0).optional() || b.attributes(0).required());
  EXPECT_EQ(b.attributes(0).description_kind(), tfplugin6::MARKDOWN);
  // Compound types become nested JSON pairs from the outside in: Map(List(Number)) gives "map"
  // paired with the pair of "list" and "number".
  EXPECT_EQ(b.attributes(1).type(), R"(["map",["list","number"]])");
  EXPECT_TRUE(b.attributes(1).sensitive());
  // The input sets only a message, while the protocol has both a flag and a text; the flag is
  // expected to follow from the message being there.
  EXPECT_TRUE(b.attributes(1).deprecated());
  EXPECT_EQ(b.attributes(1).deprecation_message(), "Use labels.");
  // A nested attribute has a nested type and no type bytes: the host refuses both together.
  EXPECT_TRUE(b.attributes(2).type().empty());
  EXPECT_EQ(b.attributes(2).nested_type().nesting(), tfplugin6::Schema::Object::SET);
  // An assertion that stops the test, since the next line indexes element 0 and must not run on an
  // empty list.
  ASSERT_EQ(b.attributes(2).nested_type().attributes_size(), 1);
  EXPECT_TRUE(b.attributes(2).nested_type().attributes(0).required());
}

// The input holds three kinds of bad bytes: \xE9 opens a sequence that never continues, \xE2\x9C
// is a three-byte character missing its last byte, and \xFF is never valid in UTF-8. Each bad byte
// is expected to become U+FFFD, which is EF BF BD in UTF-8, while the valid text around it stays
// as it was.
TEST(ToProto, DiagnosticsAreMadeValidUTF8) {
  tf::Diagnostic d{tf::Severity::Warning, "Error reading caf\xE9", "answer cut mid-character: \xE2\x9C",
                   tf::Path::Root("rules").AtListIndex(2).AtMapKey("k\xFF")};
  tfplugin6::Diagnostic out;
  tf::to_proto::Diagnostic(d, &out);
  EXPECT_EQ(out.severity(), tfplugin6::Diagnostic::WARNING);
  EXPECT_EQ(out.summary(), "Error reading caf\xEF\xBF\xBD");
  // The path must arrive as three steps in the order it was built: attribute name, list index, map
  // key. Each kind of step has its own field, and the map key is cleaned like the texts.
  ASSERT_EQ(out.attribute().steps_size(), 3);
  EXPECT_EQ(out.attribute().steps(0).attribute_name(), "rules");
  EXPECT_EQ(out.attribute().steps(1).element_key_int(), 2);
  EXPECT_EQ(out.attribute().steps(2).element_key_string(), "k\xEF\xBF\xBD");
  // What goes on the wire must come back: protobuf refuses strings that are not UTF-8.
  std::string wire;
  ASSERT_TRUE(out.SerializeToString(&wire));
  tfplugin6::Diagnostic back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.detail(), out.detail());
  // Replacement goes byte by byte: the two bytes left of the cut character give two replacement
  // characters, not one for the whole broken sequence.
  EXPECT_EQ(back.detail(), "answer cut mid-character: \xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every field of a message is given a value of its own, named after the field; after the
// conversion each field on the other side must hold the value of the field it stands for. Two
// DynamicValues swapped (prior state and config, say), or msgpack and JSON swapped inside one,
// would still decode: only distinct values show the swap.
struct Landed {
  std::string field;  // the field it must have come from
  std::string got;
  // Usually built from the field's name, but written out where the value can't carry that name:
  // the version wants "7", the size entries want "1".
  std::string want;
};

// For "config" this gives "config as msgpack" and "config as json". Neither is real msgpack or
// JSON, so the cases rely on the conversions carrying the bytes over without decoding them.
tfplugin6::DynamicValue ProtoValue(const std::string& field) {
  tfplugin6::DynamicValue v;
  v.set_msgpack(field + " as msgpack");
  v.set_json(field + " as json");
  return v;
}
// The engine-side twin of ProtoValue. It must use the same wording, because Value checks both
// directions against one expected text.
tf::engine::DynamicValue EngineValue(const std::string& field) {
  return {.msgpack = field + " as msgpack", .json = field + " as json"};
}
// Joins both encodings into one string so that a single comparison covers them. For "config" the
// wanted text is "config as msgpack / config as json"; with the encodings swapped inside the
// value, the two halves would come out in reverse order and fail.
Landed Value(const std::string& field, const tf::engine::DynamicValue& got) {
  return {field, got.msgpack + " / " + got.json, field + " as msgpack / " + field + " as json"};
}
// Turns the protobuf value into an engine value and hands it to the overload above, so the
// expected text is written in one place.
Landed Value(const std::string& field, const tfplugin6::DynamicValue& got) {
  return Value(field, tf::engine::DynamicValue{.msgpack = got.msgpack(), .json = got.json()});
}
// For plain string fields, whose test value is simply the field's own name.
Landed Text(const std::string& field, const std::string& got) { return {field, got, field}; }

// A warning whose summary names the field, so that the answers' diagnostics are checked too.
tf::Diagnostics Warned(const std::string& field) {
  tf::Diagnostics d;
  d.AddWarning(field, "");
  return d;
}
// Joins all summaries, so the count is checked along with the text: a lost diagnostic gives an
// empty string, and one sent twice gives "diagnosticsdiagnostics". It is a template so that it
// takes the repeated field of any response.
template <class Repeated>
Landed Summaries(const std::string& field, const Repeated& diags) {
  std::string got;
  for (const tfplugin6::Diagnostic& d : diags) got += d.summary();
  return {field, got, field};
}

// One message and the round it makes: convert fills the source, runs the conversion and reports
// where each field landed. It compares nothing itself; ExpectEachFieldInItsPlace does that, with
// message naming the case in a failure.
struct ConversionCase {
  const char* message;
  std::function<std::vector<Landed>()> convert;
};

// Host to engine: each case fills a protobuf request and reads the engine's struct back. Where
// provider_meta is filled in, it is not reported, but its distinct value would still show if it
// landed in one of the reported fields.
const ConversionCase kRequestCases[] = {
    {"ValidateProviderConfig", [] {
       tfplugin6::ValidateProviderConfig::Request in;
       *in.mutable_config() = ProtoValue("config");
       auto r = tf::from_proto::ValidateProviderConfig(in);
       // The engine tells the provider's own configuration by an empty type name.
       return std::vector<Landed>{Value("config", r.config), {"type_name", r.type_name, ""}};
     }},
    {"ValidateResourceConfig", [] {
       tfplugin6::ValidateResourceConfig::Request in;
       in.set_type_name("type_name");
       *in.mutable_config() = ProtoValue("config");
       auto r = tf::from_proto::ValidateResourceConfig(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("config", r.config)};
     }},
    {"ValidateDataResourceConfig", [] {
       tfplugin6::ValidateDataResourceConfig::Request in;
       in.set_type_name("type_name");
       *in.mutable_config() = ProtoValue("config");
       auto r = tf::from_proto::ValidateDataResourceConfig(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("config", r.config)};
     }},
    {"ConfigureProvider", [] {
       tfplugin6::ConfigureProvider::Request in;
       in.set_terraform_version("terraform_version");
       *in.mutable_config() = ProtoValue("config");
       auto r = tf::from_proto::ConfigureProvider(in);
       return std::vector<Landed>{Text("terraform_version", r.terraform_version), Value("config", r.config)};
     }},
    {"UpgradeResourceState", [] {
       tfplugin6::UpgradeResourceState::Request in;
       in.set_type_name("type_name");
       // A number can't hold the field's name. 7 is used because it differs from the default 0, so
       // a version that was dropped would not pass unnoticed.
       in.set_version(7);
       // Raw state comes in two forms, JSON text and a flat map. Both are filled at once, with
       // different values, so that neither can stand in for the other.
       in.mutable_raw_state()->set_json("raw_state.json");
       (*in.mutable_raw_state()->mutable_flatmap())["key"] = "raw_state.flatmap";
       auto r = tf::from_proto::UpgradeResourceState(in);
       // Looked up with find rather than operator[], which would insert a missing key and so make
       // the size check below pass wrongly. A missing key is reported as an empty string, which
       // fails the comparison.
       const auto flat = r.raw_flatmap.find("key");
       return std::vector<Landed>{Text("type_name", r.type_name),
                                  {"version", std::to_string(r.version), "7"},
                                  Text("raw_state.json", r.raw_json),
                                  Text("raw_state.flatmap", flat == r.raw_flatmap.end() ? "" : flat->second),
                                  {"raw_state.flatmap size", std::to_string(r.raw_flatmap.size()), "1"}};
     }},
    {"ReadResource", [] {
       tfplugin6::ReadResource::Request in;
       in.set_type_name("type_name");
       *in.mutable_current_state() = ProtoValue("current_state");
       // The trailing underscore comes from protobuf's generated code, since private is a C++
       // keyword.
       in.set_private_("private");
       *in.mutable_provider_meta() = ProtoValue("provider_meta");
       auto r = tf::from_proto::ReadResource(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("current_state", r.current_state),
                                  Text("private", r.private_state)};
     }},
    {"PlanResourceChange", [] {
       tfplugin6::PlanResourceChange::Request in;
       in.set_type_name("type_name");
       *in.mutable_prior_state() = ProtoValue("prior_state");
       *in.mutable_proposed_new_state() = ProtoValue("proposed_new_state");
       *in.mutable_config() = ProtoValue("config");
       in.set_prior_private("prior_private");
       *in.mutable_provider_meta() = ProtoValue("provider_meta");
       // Three values of the same type sit side by side here, so the compiler can't catch a
       // mix-up. If config were copied into prior_state, got would begin "config as msgpack" where
       // "prior_state as msgpack" is wanted.
       auto r = tf::from_proto::PlanResourceChange(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("prior_state", r.prior_state),
                                  Value("proposed_new_state", r.proposed_new_state), Value("config", r.config),
                                  Text("prior_private", r.prior_private)};
     }},
    {"ApplyResourceChange", [] {
       tfplugin6::ApplyResourceChange::Request in;
       in.set_type_name("type_name");
       *in.mutable_prior_state() = ProtoValue("prior_state");
       *in.mutable_planned_state() = ProtoValue("planned_state");
       *in.mutable_config() = ProtoValue("config");
       in.set_planned_private("planned_private");
       *in.mutable_provider_meta() = ProtoValue("provider_meta");
       // Unlike the plan request, this one carries the planned state and planned private data, so
       // both are named for the plan and not for the prior state.
       auto r = tf::from_proto::ApplyResourceChange(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("prior_state", r.prior_state),
                                  Value("planned_state", r.planned_state), Value("config", r.config),
                                  Text("planned_private", r.planned_private)};
     }},
    {"ImportResourceState", [] {
       tfplugin6::ImportResourceState::Request in;
       in.set_type_name("type_name");
       in.set_id("id");
       // Both fields are plain strings, so only their different contents can show them exchanged.
       auto r = tf::from_proto::ImportResourceState(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Text("id", r.id)};
     }},
    {"ReadDataSource", [] {
       tfplugin6::ReadDataSource::Request in;
       in.set_type_name("type_name");
       *in.mutable_config() = ProtoValue("config");
       *in.mutable_provider_meta() = ProtoValue("provider_meta");
       auto r = tf::from_proto::ReadDataSource(in);
       return std::vector<Landed>{Text("type_name", r.type_name), Value("config", r.config)};
     }},
};

// Engine to host: each case builds an engine answer and reads the protobuf response. The
// diagnostics are warnings on purpose, because an error makes some answers leave out their value,
// and there would be nothing to compare.
const ConversionCase kResponseCases[] = {
    {"ValidateProviderConfig", [] {
       tfplugin6::ValidateProviderConfig::Response out;
       tf::to_proto::ValidateProviderConfig({.diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Summaries("diagnostics", out.diagnostics())};
     }},
    {"ValidateResourceConfig", [] {
       tfplugin6::ValidateResourceConfig::Response out;
       tf::to_proto::ValidateResourceConfig({.diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Summaries("diagnostics", out.diagnostics())};
     }},
    {"ValidateDataResourceConfig", [] {
       tfplugin6::ValidateDataResourceConfig::Response out;
       tf::to_proto::ValidateDataResourceConfig({.diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Summaries("diagnostics", out.diagnostics())};
     }},
    {"ConfigureProvider", [] {
       tfplugin6::ConfigureProvider::Response out;
       tf::to_proto::ConfigureProvider({.diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Summaries("diagnostics", out.diagnostics())};
     }},
    {"UpgradeResourceState", [] {
       tfplugin6::UpgradeResourceState::Response out;
       tf::to_proto::UpgradeResourceState(
           {.upgraded_state = EngineValue("upgraded_state"), .diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Value("upgraded_state", out.upgraded_state()),
                                  Summaries("diagnostics", out.diagnostics())};
     }},
    {"ReadResource", [] {
       tfplugin6::ReadResource::Response out;
       tf::to_proto::ReadResource(
           {.new_state = EngineValue("new_state"), .private_state = "private", .diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Value("new_state", out.new_state()), Text("private", out.private_()),
                                  Summaries("diagnostics", out.diagnostics())};
     }},
    {"PlanResourceChange", [] {
       tfplugin6::PlanResourceChange::Response out;
       tf::to_proto::PlanResourceChange({.planned_state = EngineValue("planned_state"),
                                         .requires_replace = {tf::Path::Root("requires_replace")},
                                         .planned_private = "planned_private",
                                         .diags = Warned("diagnostics")},
                                        &out);
       // Joins the attribute names of every step of every path. One path with one step gives
       // exactly "requires_replace"; a missing path gives an empty string and a repeated one gives
       // the name twice.
       std::string replaced;
       for (const auto& p : out.requires_replace())
         for (const auto& step : p.steps()) replaced += step.attribute_name();
       return std::vector<Landed>{Value("planned_state", out.planned_state()), Text("requires_replace", replaced),
                                  Text("planned_private", out.planned_private()),
                                  Summaries("diagnostics", out.diagnostics())};
     }},
    {"ApplyResourceChange", [] {
       tfplugin6::ApplyResourceChange::Response out;
       tf::to_proto::ApplyResourceChange(
           {.new_state = EngineValue("new_state"), .private_state = "private", .diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Value("new_state", out.new_state()), Text("private", out.private_()),
                                  Summaries("diagnostics", out.diagnostics())};
     }},
    {"ImportResourceState", [] {
       tfplugin6::ImportResourceState::Response out;
       tf::to_proto::ImportResourceState(
           {.imported = {{.type_name = "imported.type_name", .state = EngineValue("imported.state"),
                          .private_state = "imported.private"}},
            .diags = Warned("diagnostics")},
           &out);
       // The size is reported on its own because the loop below adds nothing for an empty list:
       // without this entry, losing the imported resource would leave no mismatch to find.
       std::vector<Landed> landed{{"imported_resources size", std::to_string(out.imported_resources_size()), "1"},
                                  Summaries("diagnostics", out.diagnostics())};
       for (const auto& ir : out.imported_resources()) {
         landed.push_back(Text("imported.type_name", ir.type_name()));
         landed.push_back(Value("imported.state", ir.state()));
         landed.push_back(Text("imported.private", ir.private_()));
       }
       return landed;
     }},
    {"ReadDataSource", [] {
       tfplugin6::ReadDataSource::Response out;
       tf::to_proto::ReadDataSource({.state = EngineValue("state"), .diags = Warned("diagnostics")}, &out);
       return std::vector<Landed>{Value("state", out.state()), Summaries("diagnostics", out.diagnostics())};
     }},
};

// Uses EXPECT, not ASSERT, so one wrong field doesn't hide the others. The two traces put the
// message and the field into each failure, which matters because all cases share this one
// comparison line.
void ExpectEachFieldInItsPlace(const ConversionCase& c) {
  SCOPED_TRACE(c.message);
  for (const Landed& l : c.convert()) {
    SCOPED_TRACE(l.field);
    EXPECT_EQ(l.got, l.want);
  }
}

// Runs the whole request table; a conversion added later is covered by giving it an entry there.
TEST(FromProto, EveryRequestFieldLandsInItsOwnEngineField) {
  for (const ConversionCase& c : kRequestCases) ExpectEachFieldInItsPlace(c);
}

// The same check in the other direction, over the response table.
TEST(ToProto, EveryAnswerFieldLandsInItsOwnProtocolField) {
  for (const ConversionCase& c : kResponseCases) ExpectEachFieldInItsPlace(c);
}

// After an error the upgraded, planned or read value is left out, whatever the engine left in it;
// the diagnostics still go out.
TEST(ToProto, AnswersLeaveTheirValueOutAfterAnError) {
  // The values passed below are filled in, so their absence from the answers can only come from
  // the error. One set of diagnostics serves all three answers.
  tf::Diagnostics failed;
  failed.AddError("failed", "");
  tfplugin6::UpgradeResourceState::Response upgraded;
  tf::to_proto::UpgradeResourceState({.upgraded_state = EngineValue("upgraded_state"), .diags = failed}, &upgraded);
  // Asks for presence, not content: a value that was set but empty would fail here too.
  EXPECT_FALSE(upgraded.has_upgraded_state());
  EXPECT_EQ(upgraded.diagnostics_size(), 1);
  tfplugin6::PlanResourceChange::Response planned;
  tf::to_proto::PlanResourceChange(
      {.planned_state = EngineValue("planned_state"), .requires_replace = {}, .planned_private = {}, .diags = failed},
      &planned);
  EXPECT_FALSE(planned.has_planned_state());
  EXPECT_EQ(planned.diagnostics_size(), 1);
  tfplugin6::ReadDataSource::Response read;
  tf::to_proto::ReadDataSource({.state = EngineValue("state"), .diags = failed}, &read);
  EXPECT_FALSE(read.has_state());
  EXPECT_EQ(read.diagnostics_size(), 1);
}

}  // namespace
