// The protocol conversions: schemas as the host reads them, diagnostics that survive protobuf.
#include <gtest/gtest.h>

#include "framework/grpc/conversions.h"
#include "framework/plan_modifier.h"

namespace {

using tf::Type;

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
  EXPECT_EQ(out.version(), 0);
  const auto& b = out.block();
  EXPECT_EQ(b.description(), "The *thing*.");
  EXPECT_EQ(b.description_kind(), tfplugin6::MARKDOWN);
  ASSERT_EQ(b.attributes_size(), 3);
  EXPECT_EQ(b.attributes(0).name(), "id");
  EXPECT_EQ(b.attributes(0).type(), "\"string\"");
  EXPECT_TRUE(b.attributes(0).computed());
  EXPECT_FALSE(b.attributes(0).optional() || b.attributes(0).required());
  EXPECT_EQ(b.attributes(0).description_kind(), tfplugin6::MARKDOWN);
  EXPECT_EQ(b.attributes(1).type(), R"(["map",["list","number"]])");
  EXPECT_TRUE(b.attributes(1).sensitive());
  EXPECT_TRUE(b.attributes(1).deprecated());
  EXPECT_EQ(b.attributes(1).deprecation_message(), "Use labels.");
  // A nested attribute has a nested type and no type bytes: the host refuses both together.
  EXPECT_TRUE(b.attributes(2).type().empty());
  EXPECT_EQ(b.attributes(2).nested_type().nesting(), tfplugin6::Schema::Object::SET);
  ASSERT_EQ(b.attributes(2).nested_type().attributes_size(), 1);
  EXPECT_TRUE(b.attributes(2).nested_type().attributes(0).required());
}

TEST(ToProto, DiagnosticsAreMadeValidUTF8) {
  tf::Diagnostic d{tf::Severity::Warning, "Error reading caf\xE9", "answer cut mid-character: \xE2\x9C",
                   tf::Path::Root("rules").AtListIndex(2).AtMapKey("k\xFF")};
  tfplugin6::Diagnostic out;
  tf::to_proto::Diagnostic(d, &out);
  EXPECT_EQ(out.severity(), tfplugin6::Diagnostic::WARNING);
  EXPECT_EQ(out.summary(), "Error reading caf\xEF\xBF\xBD");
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
  EXPECT_EQ(back.detail(), "answer cut mid-character: \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
