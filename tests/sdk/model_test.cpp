// Models: accessors, ToMap, JSON text (key order, escapes, floats, the three nullable states)
// and the strict decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "description.h"
#include "sdk/generated/models.h"
#include "sdk/generated/registry.h"

namespace {

using namespace ze5api;

// Turns an encoding error into text, so a comparison fails with the reason shown instead of
// reading a result that is not there.
template <class M>
std::string Text(const M& m) {
  auto t = m.MarshalJSON();
  return t ? *t : "ERROR: " + t.error().text();
}

// Takes its cases from the description, so a model added there is covered without a change here.
// Each model first takes a full sample; every later decode must either leave that content as it is
// or be refused.
TEST(Models, EveryModelRoundTripsItsSampleAndRefusesWhatItMust) {
  for (const auto& m : sdktest::Description()["models"]) {
    if (m.value("handwritten", false)) continue;
    const std::string name = m["name"];
    SCOPED_TRACE(name);
    auto model = registry::NewModel(name);
    ASSERT_TRUE(model);
    // Even a model with nothing set must encode. A failure would begin with the "E" of "ERROR" and
    // be caught here.
    EXPECT_EQ(Text(*model).front(), '{');
    const auto sample = sdktest::Sample(name);
    ASSERT_TRUE(model->DecodeJSON(sample.dump()));
    const std::string encoded = Text(*model);
    // The sample's dump has sorted keys, so this also pins the key order; HtmlSafe adds the
    // escapes that dump() does not write.
    EXPECT_EQ(encoded, sdktest::HtmlSafe(sample.dump()));
    EXPECT_EQ(*model->ToMap(), sample);

    std::vector<std::string> required;
    for (const auto& f : m["fields"]) {
      if (f["class"] == "required") required.push_back(f["key"]);
    }
    // A model without required fields decodes leniently; one required field is enough to make the
    // decoder strict, which the rest of the loop tests.
    if (required.empty()) {
      // Plain decoding: unknown keys are ignored, missing keys keep what the model held.
      ASSERT_TRUE(model->DecodeJSON(R"({"no_such_key":1})"));
      EXPECT_EQ(Text(*model), encoded);
      continue;
    }
    // The first required key missing is named; extra or mistyped keys fail; the model stays.
    auto missing = sample;
    missing.erase(required.front());
    // The unknown key is added on purpose: with both faults present, the missing property must be
    // the one reported.
    missing["no_such_key"] = 1;
    EXPECT_EQ(model->DecodeJSON(missing.dump()).error().text(), "no value given for required property " + required.front());
    auto extra = sample;
    extra["no_such_key"] = 1;
    const auto refused = model->DecodeJSON(extra.dump());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("no_such_key"), std::string::npos);
    auto mistyped = sample;
    // An array holding an object fits neither a text, a number, a flag nor a list of texts, so one
    // value serves for required fields of different types.
    mistyped[required.front()] = sdktest::json::array({sdktest::json::object()});
    EXPECT_FALSE(model->DecodeJSON(mistyped.dump()));
    EXPECT_FALSE(model->DecodeJSON("[1]"));
    EXPECT_FALSE(model->DecodeJSON("{\"a\":1} trailing"));
    // null is treated like an object without keys, so the first required property is named and not
    // a type error.
    EXPECT_EQ(model->DecodeJSON("null").error().text(), "no value given for required property " + required.front());
    // After six refused decodes the model still encodes as before: a decoder must not write to the
    // model until the whole input has been accepted.
    EXPECT_EQ(Text(*model), encoded);
  }
}

// Follows fields through being unset, set, null and unset again, and checks the text each state
// gives.
TEST(Models, KeyOrderAndFieldClasses) {
  DatabaseCreate d;
  d.SetEngine("postgres");
  d.SetName("n");
  d.SetSizeGb(10);
  EXPECT_EQ(Text(d), R"({"engine":"postgres","name":"n","size_gb":10})");
  BackupSpec b;
  b.SetEnabled(true);
  d.SetBackup(b);
  // Zero and the empty text are values like any other: once set they are written. Backup, though
  // set after engine, comes first in the output because keys are sorted.
  d.SetReplicas(0);
  d.SetVersion("");
  EXPECT_EQ(Text(d), R"({"backup":{"enabled":true},"engine":"postgres","name":"n","replicas":0,"size_gb":10,"version":""})");
  d.SetVersionNil();
  // The pair tells the states apart: a null pointer with true means an explicit null, while false
  // would mean the field was never set.
  EXPECT_EQ(d.GetVersionOk(), (std::pair<const std::string*, bool>{nullptr, true}));
  EXPECT_NE(Text(d).find(R"("version":null)"), std::string::npos);
  d.UnsetVersion();
  EXPECT_EQ(Text(d).find("version"), std::string::npos);
  // Has turns false again and the key is gone, so Unset undoes the explicit null and does not keep
  // it.
  EXPECT_FALSE(d.HasVersion());

  AccessRequestCreate a;  // required texts never set are written empty; optional ones when set, even empty
  a.SetTicketRef("");
  EXPECT_EQ(Text(a), R"({"reason":"","tenant_id":"","ticket_ref":""})");
  AlarmCreate alarm;
  alarm.SetWindowMinutes(0);
  // A float32 must be written by its own shortest digits. Widened to double first, 0.1f would come
  // out as 0.10000000149011612.
  alarm.SetThreshold(0.1f);
  EXPECT_EQ(Text(alarm), R"({"comparison":"","metric":"","name":"","resource_id":"","threshold":0.1,"window_minutes":0})");

  // A required list that was never set has no elements to write and becomes null, while one set to
  // an empty list becomes []. IsNil sees the same difference.
  RecordSetCreate rs;
  EXPECT_NE(Text(rs).find(R"("records":null)"), std::string::npos);
  EXPECT_EQ(rs.GetRecordsOk(), (std::pair<const std::vector<std::string>*, bool>{nullptr, true}));
  rs.SetRecords({});
  EXPECT_NE(Text(rs).find(R"("records":[])"), std::string::npos);
  EXPECT_FALSE(IsNil(rs.Records));
  EXPECT_TRUE(IsNil(RecordSetCreate().Records));

  BillingGrant g;
  g.SetEnabled(false);
  EXPECT_EQ(Text(g), R"({"enabled":false})");
  // In these models a field that was never touched is left out, and one set to nil is sent as
  // null. The two texts differ, so a caller has to choose Nil to put a null in the request.
  DatabaseResize r;
  EXPECT_EQ(Text(r), "{}");
  r.SetSizeGbNil();
  EXPECT_EQ(Text(r), R"({"size_gb":null})");
  RecordSetUpdate u;
  EXPECT_EQ(Text(u), "{}");
  u.SetDescriptionNil();
  EXPECT_EQ(Text(u), R"({"description":null})");
  PolicyCreate p;
  DenyRule rule;
  rule.SetReason("no");
  p.SetDeny({rule});
  EXPECT_EQ(Text(p), R"({"deny":[{"reason":"no"}]})");
  VersioningUpdate v;
  v.SetStatus("sideways");  // documented values are not enforced
  EXPECT_EQ(Text(v), R"({"status":"sideways"})");
}

// Each text goes through the name of a bucket and each float through the threshold of an alarm, so
// the encoder is tested as callers reach it. U+2028 and U+2029 are escaped, a byte that is not
// valid UTF-8 becomes U+FFFD, and other non-ASCII text stays as it is.
TEST(Models, TextEscapesAndFloats) {
  BucketCreate b;
  struct Case {
    std::string in, want;
  } texts[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"tab\t\x01", R"("tab\t\u0001")"},
      {"bad \xFF utf8", R"("bad \ufffd utf8")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : texts) {
    b.SetName(c.in);
    EXPECT_EQ(Text(b), "{\"name\":" + c.want + "}");
  }
  AlarmCreate a;
  // The limits of plain notation are tested from both sides: 1e-6 is written out as 0.000001 but
  // 1e-7 keeps its exponent, and 1e20 gets all its digits while 1e21 becomes 1e+21.
  struct F {
    float v;
    std::string want;
  } floats[] = {{0.1f, "0.1"}, {0, "0"}, {1e-7f, "1e-7"}, {1e21f, "1e+21"}, {3.4028235e38f, "3.4028235e+38"},
                {1e20f, "100000000000000000000"}, {-2.5f, "-2.5"}, {1e-6f, "0.000001"}};
  for (const auto& f : floats) {
    a.SetThreshold(f.v);
    const std::string t = Text(a);
    // The closing brace belongs to the match: threshold is the last key written here, and without
    // the brace "0.1" would also match a longer number such as 0.10000000149.
    EXPECT_NE(t.find("\"threshold\":" + f.want + "}"), std::string::npos) << t;
  }
  // JSON has no form for NaN or infinity, so encoding has to return an error and no text.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    a.SetThreshold(bad);
    EXPECT_FALSE(a.MarshalJSON());
  }
}

// The cases pin the order of the checks: missing required properties first, then unknown keys.
// They also pin the int32 range, where 2147483648 is one above the largest value.
TEST(Models, StrictDecoding) {
  struct Case {
    std::string text, error;  // "" for success
  } cases[] = {
      {R"({"tenant_id":"t"})", "no value given for required property reason"},
      {"{}", "no value given for required property tenant_id"},
      {"null", "no value given for required property tenant_id"},
      {R"({"tenant_id":"t","break_glass":true,"x":1})", "no value given for required property reason"},
      {R"({"tenant_id":"t","reason":"r","x":1})", "json: unknown field \"x\" in AccessRequestCreate"},
      {R"({"tenant_id":"t","reason":"r","seconds":2147483648})", "json: cannot unmarshal number 2147483648"},
      {R"({"tenant_id":"t","reason":"r","seconds":1.5})", "json: cannot unmarshal number 1.5"},
      {R"({"tenant_id":5,"reason":"r"})", "json: cannot unmarshal number 5 into field AccessRequestCreate.tenant_id"},
      {R"({"tenant_id":"t",)", "json: "},
      {R"({"tenant_id":null,"reason":"r","seconds":null,"scope":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AccessRequestCreate m;
    // Filled beforehand so that both outcomes show: a failed decode must leave "before" in place,
    // and a successful one must replace it.
    m.SetTenantId("before");
    m.SetReason("before");
    auto st = m.UnmarshalJSON(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      // A null satisfies the required check because the key is present, yet the value becomes
      // empty and the old "before" does not survive.
      EXPECT_EQ(m.GetTenantId(), "");
      EXPECT_EQ(m.GetReason(), "r");
      // seconds and scope were both null in the input. The nullable seconds remembers that as set
      // to null, whereas scope, which is not nullable, counts as absent.
      EXPECT_TRUE(m.HasSeconds());
      EXPECT_EQ(m.GetSecondsOk(), (std::pair<const int32_t*, bool>{nullptr, true}));
      EXPECT_FALSE(m.HasScope());
      continue;
    }
    ASSERT_FALSE(st);
    // Only the start of the message is compared, so a case can give as little as "json: " where
    // the parser's own wording follows.
    EXPECT_EQ(st.error().text().substr(0, c.error.size()), c.error) << st.error().text();
    EXPECT_EQ(m.GetTenantId(), "before");
    EXPECT_EQ(m.GetReason(), "before");
  }

  DatabaseCreate d;
  // Strictness is not passed down: DatabaseCreate refuses unknown keys of its own, but the nested
  // backup decodes by its own lenient rule and ignores "zzz".
  ASSERT_TRUE(d.UnmarshalJSON(R"({"engine":"postgres","name":"n","size_gb":1,"backup":{"enabled":true,"zzz":1}})"));
  EXPECT_TRUE(d.GetBackup().GetEnabled());
  ASSERT_TRUE(d.UnmarshalJSON(R"({"engine":"postgres","name":"n","size_gb":1,"backup":null})"));
  EXPECT_TRUE(d.HasBackup());
  EXPECT_EQ(d.GetBackupOk(), (std::pair<const BackupSpec*, bool>{nullptr, true}));
  EXPECT_NE(Text(d).find(R"("backup":null)"), std::string::npos);
  EXPECT_FALSE(d.GetBackup().HasEnabled());  // a null backup reads as an empty one

  TokenExchangeResponse t;
  // "scope" is no field of this model, so an otherwise complete answer is refused. Without it the
  // same text decodes, and the absent token_type is simply not set.
  EXPECT_FALSE(t.UnmarshalJSON(R"({"access_token":"a","expires_in":1,"scope":"s"})"));
  ASSERT_TRUE(t.UnmarshalJSON(R"({"access_token":"a","expires_in":1})"));
  EXPECT_FALSE(t.HasTokenType());
  EXPECT_EQ(t.GetExpiresIn(), 1);

  VersioningUpdate v;
  EXPECT_FALSE(v.UnmarshalJSON(R"({"status":"enabled","other":1})"));
  // "other" is unknown as well, but the missing status is reported first.
  EXPECT_EQ(v.UnmarshalJSON(R"({"other":1})").error().text(), "no value given for required property status");
}

// The outer answer is lenient and takes "extra", while each entry of detail is strict: an unknown
// "x" or a missing type makes the whole decode fail.
TEST(Models, ValidationErrorAnswer) {
  HTTPValidationError e;
  ASSERT_TRUE(e.DecodeJSON(R"({"detail":[{"loc":["body",3],"msg":"m","type":"t","input":null}],"extra":true})"));
  ASSERT_TRUE(e.HasDetail());
  const auto item = e.GetDetail().at(0);
  ASSERT_EQ(item.GetLoc().size(), 2u);
  EXPECT_EQ(item.GetLoc()[0].String, "body");
  EXPECT_FALSE(item.GetLoc()[0].Int32);
  EXPECT_EQ(item.GetLoc()[1].Int32, 3);
  // A null input counts as absent, so encoding the item again leaves the key out and does not
  // write null.
  EXPECT_FALSE(item.HasInput());
  EXPECT_EQ(Text(item), R"({"loc":["body",3],"msg":"m","type":"t"})");
  // An unset ctx gives false together with a pointer to an empty map, unlike the nullable fields
  // above, which give a null pointer.
  EXPECT_EQ(item.GetCtxOk().second, false);
  EXPECT_TRUE(item.GetCtxOk().first->empty());

  HTTPValidationError bad;
  EXPECT_FALSE(bad.DecodeJSON(R"({"detail":[{"loc":[],"msg":"m","type":"t","x":1}]})"));
  EXPECT_EQ(bad.DecodeJSON(R"({"detail":[{"loc":[],"msg":"m"}]})").error().text(),
            "no value given for required property type");
  EXPECT_FALSE(bad.DecodeJSON(R"({"detail":[null]})"));
  // None of the three refused answers left a partly filled list behind.
  EXPECT_FALSE(bad.HasDetail());

  // A missing detail and an empty list both hold no entries; only HasDetail tells them apart.
  HTTPValidationError empty;
  ASSERT_TRUE(empty.DecodeJSON("{}"));
  EXPECT_FALSE(empty.HasDetail());
  ASSERT_TRUE(empty.DecodeJSON(R"({"detail":[]})"));
  EXPECT_TRUE(empty.HasDetail());
  EXPECT_TRUE(empty.GetDetail().empty());

  ValidationError input;
  ASSERT_TRUE(input.UnmarshalJSON(R"({"loc":[],"msg":"m","type":"t","input":{"n":1},"ctx":{"limit":2}})"));
  ASSERT_TRUE(input.GetInputOk().second);
  // Numbers inside untyped values are held as floating point even when written as whole numbers,
  // so code reading them must not expect an integer type.
  EXPECT_TRUE((*input.GetInputOk().first)["n"].is_number_float());
  EXPECT_EQ(input.GetCtx().at("limit"), 2.0);
}

// A location is an int32 or a text. The quoted "3" stays text, null succeeds and leaves both
// members empty, and 1e2 is refused although its value is whole, because of the way it is written.
TEST(Models, LocationInner) {
  struct Case {
    std::string text;
    std::optional<int32_t> i;
    std::optional<std::string> s;
    bool ok;
  } cases[] = {
      {"3", 3, std::nullopt, true},          {"\"3\"", std::nullopt, "3", true}, {"null", std::nullopt, std::nullopt, true},
      {"-2147483648", INT32_MIN, std::nullopt, true},
      {"3.5", std::nullopt, std::nullopt, false}, {"2147483648", std::nullopt, std::nullopt, false},
      {"1e2", std::nullopt, std::nullopt, false}, {"true", std::nullopt, std::nullopt, false},
      {"{}", std::nullopt, std::nullopt, false},  {"[1]", std::nullopt, std::nullopt, false},
      {"not json", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LocationInner l;
    auto st = l.UnmarshalJSON(c.text);
    EXPECT_EQ(st.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().text(), "data failed to match schemas in anyOf(LocationInner)");
    }
    // Checked for refused input too: there both members must be empty, so a failed attempt leaves
    // no value behind.
    EXPECT_EQ(l.Int32, c.i);
    EXPECT_EQ(l.String, c.s);
  }
  LocationInner both;
  both.Int32 = 1;
  both.String = "s";
  // With both members set, the number wins and the text is dropped without an error.
  EXPECT_EQ(*both.MarshalJSON(), "1");
  // With neither member set the result is a success with empty text, which is not valid JSON by
  // itself; the caller has to notice it.
  EXPECT_EQ(*LocationInner().MarshalJSON(), "");
  ValidationError v;
  v.SetLoc({LocationInner()});
  EXPECT_FALSE(v.MarshalJSON());  // an element with neither member has no JSON form
}

// Covers the nullable wrappers by themselves, then the free accessors on a null model pointer,
// then IsNil.
TEST(Models, WrappersAndMissingModels) {
  NullableInt32 n;
  // An unset wrapper encodes as null, just like one set to null. IsSet is the only way to tell
  // them apart, so it has to be asked before the field is written.
  EXPECT_EQ(*n.MarshalJSON(), "null");
  EXPECT_FALSE(n.IsSet());
  ASSERT_TRUE(n.UnmarshalJSON("null"));
  EXPECT_TRUE(n.IsSet());
  EXPECT_EQ(n.Get(), nullptr);
  ASSERT_TRUE(n.UnmarshalJSON("5"));
  EXPECT_EQ(*n.Get(), 5);
  EXPECT_FALSE(n.UnmarshalJSON("\"x\""));
  // The refused text did not clear the wrapper. Only Unset returns it to the unset state.
  EXPECT_TRUE(n.IsSet());
  n.Unset();
  EXPECT_FALSE(n.IsSet());
  EXPECT_EQ(n.Get(), nullptr);
  NullableString s;
  // A null pointer means an explicit null, not unset: IsSet is true afterwards.
  s.Set(static_cast<const std::string*>(nullptr));
  EXPECT_TRUE(s.IsSet());
  EXPECT_EQ(*s.MarshalJSON(), "null");

  // The free accessors take a null model: getters give the empty value of their type, Ok gives a
  // null pointer with false, and Has gives false. GetBackup yields an empty backup, so calls can
  // be chained without a check in between.
  const DatabaseCreate* none = nullptr;
  EXPECT_EQ(GetEngine(none), "");
  EXPECT_EQ(GetEngineOk(none), (std::pair<const std::string*, bool>{nullptr, false}));
  EXPECT_EQ(GetSizeGb(none), 0);
  EXPECT_FALSE(HasReplicas(none));
  EXPECT_FALSE(HasVersion(none));
  EXPECT_FALSE(GetBackup(none).HasEnabled());

  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(static_cast<const int*>(nullptr)));
  EXPECT_TRUE(IsNil(std::optional<std::vector<int>>()));
  // Nil means that there is no value at all. An empty list inside an optional, an empty text and 0
  // are values, so none of them is nil.
  EXPECT_FALSE(IsNil(std::optional<std::vector<int>>(std::vector<int>{})));
  EXPECT_FALSE(IsNil(std::string()));
  EXPECT_FALSE(IsNil(0));
}

}  // namespace
