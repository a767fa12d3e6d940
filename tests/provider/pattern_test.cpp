// The common resource pattern: registration, provider data, the not-configured guard, import
// identifiers and the quoting of names in messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "provider/resource_base.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// The tests check what the provider registers, how its resources and data sources react to the
// provider data they are handed, and how a two-part import id is split. Each test builds its own
// provider or harness, so none depends on another having run. Where only the factories matter, a
// ze5Provider is built directly; the harness adds a server and a fake API whose request log shows
// whether a call went out. TypeNames instantiates what each factory makes and asks its Metadata
// for the name under the provider type "ze5", keeping the order of the list.
template <class T>
std::vector<std::string> TypeNames(const std::vector<T>& factories) {
  std::vector<std::string> out;
  for (const auto& f : factories) {
    tf::MetadataResponse m;
    f()->Metadata({"ze5"}, m);
    out.push_back(m.type_name);
  }
  return out;
}

TEST(Registration, ListsInTheirOrder) {
  ze5Provider p{std::string(kVersion)};
  // ElementsAre compares count and position as well as names, so a new resource must be added here
  // at the place where it is registered. Resources and data sources are separate lists:
  // ze5_dns_zone, ze5_server and ze5_network stand in both.
  EXPECT_THAT(TypeNames(p.Resources()),
              ElementsAre("ze5_server", "ze5_keypair", "ze5_volume", "ze5_volume_attachment", "ze5_volume_snapshot",
                          "ze5_network", "ze5_router", "ze5_router_interface", "ze5_security_group",
                          "ze5_floating_ip", "ze5_loadbalancer", "ze5_cluster", "ze5_asg", "ze5_edge_exposure",
                          "ze5_edge_domain_verification", "ze5_bucket", "ze5_database", "ze5_credential",
                          "ze5_secret", "ze5_webhook", "ze5_budget", "ze5_dns_zone", "ze5_dns_record",
                          "ze5_nat_gateway", "ze5_workload_identity"));
  EXPECT_THAT(TypeNames(p.DataSources()), ElementsAre("ze5_images", "ze5_flavors", "ze5_project", "ze5_dns_zone",
                                                      "ze5_server", "ze5_network"));
  tf::ProviderMetadataResponse meta;
  p.Metadata(meta);
  EXPECT_EQ(meta.type_name, "ze5");
  EXPECT_EQ(meta.version, kVersion);
  // Every schema passes the framework's checks; models that do not match fail at first use in
  // the other tests.
  Harness h;
  EXPECT_TRUE(h.server->GetProviderSchema().diags.Empty());
  const tf::Schema& ps = *h.server->GetProviderSchema().provider;
  EXPECT_EQ(ps.attributes.size(), 8u);
  for (const tf::Attribute& a : ps.attributes) {
    SCOPED_TRACE(a.name);
    EXPECT_TRUE(a.optional && !a.required && !a.computed);
    // The equality works both ways: it fails when one of the two credentials loses its mark, and
    // also when another attribute gains it.
    EXPECT_EQ(a.sensitive, a.name == "api_key" || a.name == "api_secret");
    EXPECT_FALSE(a.description.empty());
  }
}

TEST(ProviderData, ClientNothingOrAnythingElse) {
  for (const auto& factory : ze5Provider{std::string(kVersion)}.Resources()) {
    auto r = factory();
    tf::ConfigureResponse none;
    // An empty std::any means that no client exists yet, which must pass silently; the complaint
    // is kept for data of a wrong type.
    r->Configure({}, none);
    EXPECT_TRUE(none.diags.Empty());
    tf::ConfigureResponse other;
    r->Configure({std::any(42)}, other);
    // The assertion ends the test on a wrong count, so the index 0 below is never read from an
    // empty list.
    ASSERT_EQ(other.diags.Size(), 1u);
    EXPECT_EQ(other.diags[0].summary, "Unexpected provider data");
    EXPECT_EQ(other.diags[0].detail, "Expected *client.Client, got a different type — this is a provider bug.");
  }
  for (const auto& factory : ze5Provider{std::string(kVersion)}.DataSources()) {
    auto d = factory();
    tf::ConfigureResponse other;
    d->Configure({std::any(std::string("client"))}, other);
    EXPECT_THAT(Summaries(other.diags), ElementsAre("Unexpected provider data"));
  }
}

// A configuration that still holds unknown values hands out no client: operations then fail
// with a diagnostic instead of calling a client that is not there.
TEST(ProviderData, NoClientIsADiagnosticNotACrash) {
  Harness h;
  // An unknown endpoint gives no diagnostic here, so the missing client first shows in the
  // operations that follow.
  EXPECT_TRUE(h.Configure({{"endpoint", tf::Value::Unknown(tf::Type::String())}}).Empty());
  Step created = h.Create("ze5_keypair", h.ResourceConfig("ze5_keypair", {{"name", Str("k")}, {"public_key", Str("x")}}));
  EXPECT_THAT(Summaries(created.diags), ElementsAre("Provider not configured"));
  EXPECT_THAT(Summaries(h.Import("ze5_nat_gateway", "n").diags), ElementsAre("Provider not configured"));
  EXPECT_THAT(Summaries(h.Lookup("ze5_images", {}).diags), ElementsAre("Provider not configured"));
  // The skeleton's own guard, for a caller that skips the framework's: the operations of a
  // resource or lookup that was never handed a client end in the diagnostic, without a call.
  const Context ctx = Context::Background();
  const tf::Schema& schema = h.ResourceSchema("ze5_keypair");
  auto state = [&](const tf::Value& v) { return tf::State(&schema, v); };
  // One value serves as configuration, plan and state. It sets no id, which does not matter as
  // long as the guard answers before the operation uses its input.
  const tf::Value keypair = h.ResourceConfig("ze5_keypair", {{"name", Str("k")}, {"public_key", Str("x")}});
  auto r = NewKeypairResource();
  tf::ConfigureResponse configured;
  r->Configure({}, configured);
  ASSERT_TRUE(configured.diags.Empty());
  tf::CreateResponse made;
  r->Create(ctx, {.config = tf::Config(&schema, keypair), .plan = tf::Plan(&schema, keypair)}, made);
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Provider not configured"));
  tf::ReadResponse read;
  r->Read(ctx, {.state = state(keypair)}, read);
  EXPECT_THAT(Summaries(read.diags), ElementsAre("Provider not configured"));
  tf::DeleteResponse deleted;
  r->Delete(ctx, {.state = state(keypair)}, deleted);
  EXPECT_THAT(Summaries(deleted.diags), ElementsAre("Provider not configured"));
  // An import that fetches checks first.
  auto nat = NewNatGatewayResource();
  tf::ImportStateResponse imported;
  nat->ImportState(ctx, {"n"}, imported);
  EXPECT_THAT(Summaries(imported.diags), ElementsAre("Provider not configured"));
  // The factory is called within the same expression, while the temporary provider and its list
  // still live. The first entry is ze5_images, as the registration test pins down.
  auto images = ze5Provider{std::string(kVersion)}.DataSources().front()();
  tf::DataSourceReadResponse looked;
  // Unlike the keypair above, this object never had Configure called at all, and the request is
  // empty too.
  images->Read(ctx, {}, looked);
  EXPECT_THAT(Summaries(looked.diags), ElementsAre("Provider not configured"));
  EXPECT_EQ(looked.diags[0].detail,
            "The provider configuration depends on values that are not known yet, so the provider has no client for "
            "this operation. Apply the resources those values come from first, or give the provider known values.");
  // The log covers the whole test, so it also proves that the harness operations at the top sent
  // nothing.
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST(ImportID, TwoPartsCutAtTheFirstSlash) {
  // An empty `parts` stands for a refusal. "a/b/c" keeps its second slash in the second half,
  // while "/att" and "srv/" are refused because one half is empty.
  struct Case {
    const char* id;
    std::optional<std::pair<std::string, std::string>> parts;
  } cases[] = {
      {"srv/att", std::pair<std::string, std::string>("srv", "att")},
      {"a/b/c", std::pair<std::string, std::string>("a", "b/c")},
      {"", std::nullopt},
      {"noslash", std::nullopt},
      {"/att", std::nullopt},
      {"srv/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    tf::Diagnostics d;
    auto got = SplitImportID(c.id, "ze5_volume_attachment", "<server_id>/<attachment_id>", d);
    EXPECT_EQ(got, c.parts);
    // A refusal must come with an error and a successful split without one, so a caller may test
    // either.
    EXPECT_EQ(d.HasError(), !c.parts.has_value());
  }
  tf::Diagnostics d;
  // This id has no slash, so it is refused; the quote inside it shows how the message escapes
  // names. Only the diagnostic matters, so the result is dropped.
  SplitImportID("a\"b", "ze5_volume_attachment", "<server_id>/<attachment_id>", d);
  ASSERT_EQ(d.Size(), 1u);
  EXPECT_EQ(d[0].summary, "Invalid import id");
  EXPECT_EQ(d[0].detail,
            "Import of ze5_volume_attachment expects an id of the form \"<server_id>/<attachment_id>\", got \"a\\\"b\".");
}

}  // namespace
}  // namespace ze5::provider::testing
