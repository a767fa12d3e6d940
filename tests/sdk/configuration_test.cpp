// Base URL resolution: server entries, URL variables and the context keys that choose them.
#include <gtest/gtest.h>

#include "sdk/ze5api.h"

namespace {

using namespace ze5api;

// One entry whose URL names the same variable twice, so a resolver that replaces just the first
// place is caught. The default "a" is not among the listed values b and c, and still resolves when
// no value is given.
ServerConfigurations TwoPlaceholders() {
  ServerConfiguration s;
  s.URL = "https://{region}.example/{region}/api";
  s.Variables["region"] = ServerVariable{"", "a", {"b", "c"}};
  return {s};
}

// Runs each pair of index and variables through URL(). A given value is checked against the listed
// ones, so "d" is an error and not a fallback to the default "a".
TEST(ServerURL, ResolvesIndexAndVariables) {
  const auto servers = TwoPlaceholders();
  const ServerVariables b{{"region", "b"}}, d{{"region", "d"}}, other{{"zone", "z"}};
  struct Case {
    int index;
    const ServerVariables* vars;
    std::string want;  // URL, or the error text
    bool ok;
  } cases[] = {
      {0, nullptr, "https://a.example/a/api", true},
      {0, &b, "https://b.example/b/api", true},
      {0, &other, "https://a.example/a/api", true},  // undeclared names are ignored
      {0, &d, "the variable region in the server URL has invalid value d. Must be [b c]", false},
      {1, nullptr, "index 1 out of range 0", false},
      {-1, nullptr, "index -1 out of range 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = servers.URL(c.index, c.vars);
    ASSERT_EQ(r.has_value(), c.ok);
    // `want` serves both outcomes, and the ASSERT above has to come first: it makes sure that r
    // holds the side which is read here.
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
  }
  // The message ends with the last valid index, which is the size minus one: 0 for the single
  // entry above, -1 for an empty list.
  EXPECT_EQ(ServerConfigurations{}.URL(0, nullptr).error().text(), "index 0 out of range -1");

  // A placeholder without a declared variable is no error; it stays in the URL as written.
  ServerConfigurations plain{{"https://x.example/{undeclared}/", "", {}}};
  EXPECT_EQ(*plain.URL(0, nullptr), "https://x.example/{undeclared}/");
}

// Each case puts one or two keys into a context and resolves the same operation. Per-operation
// keys are looked at before the plain ones, for the index and for the variables alike, and a value
// of the wrong type is an error, not a reason to try the next key.
TEST(ServerURL, ContextKeysAndTheirPrecedence) {
  auto cfg = NewConfiguration();
  cfg->Servers = {{"https://one/{v}", "", {{"v", {"", "dv", {}}}}}, {"https://two", "", {}}};
  // Per-operation maps are keyed by this text, the service name and the method joined by a dot. A
  // key such as "X.Y" matches nothing here and leaves the plain lookup in force.
  const std::string op = "DatabasesAPIService.GetDatabase";
  const ze5::Context bg;
  using OpIdx = std::map<std::string, int>;
  using OpVars = std::map<std::string, ServerVariables>;
  struct Case {
    std::string label;
    ze5::Context ctx;
    std::string want;
    bool ok;
  } cases[] = {
      {"nothing set", bg, "https://one/dv", true},
      {"plain index", WithValue(bg, ContextServerChoice, 1), "https://two", true},
      {"per-operation index wins", WithValue(WithValue(bg, ContextServerChoice, 0), ContextOperationServerChoices, OpIdx{{op, 1}}),
       "https://two", true},
      {"other operation falls back", WithValue(bg, ContextOperationServerChoices, OpIdx{{"X.Y", 1}}), "https://one/dv", true},
      {"plain variables", WithValue(bg, ContextServerVariables, ServerVariables{{"v", "x"}}), "https://one/x", true},
      {"per-operation variables win",
       WithValue(WithValue(bg, ContextServerVariables, ServerVariables{{"v", "x"}}), ContextOperationServerVariables,
                 OpVars{{op, {{"v", "y"}}}}),
       "https://one/y", true},
      {"index of text type", WithValue(bg, ContextServerChoice, std::string("1")), "Invalid type string should be int", false},
      {"index map of wrong type", WithValue(bg, ContextOperationServerChoices, 3), "Invalid type int should be map[string]int",
       false},
      {"wrong per-operation type fails although the plain key would serve",
       WithValue(WithValue(bg, ContextServerChoice, 0), ContextOperationServerChoices, std::string("x")),
       "Invalid type string should be map[string]int", false},
      {"variables of wrong type", WithValue(bg, ContextServerVariables, 5),
       "ctx value of ContextServerVariables has invalid type int should be map[string]string", false},
      {"per-operation variables of wrong type", WithValue(bg, ContextOperationServerVariables, ServerVariables{}),
       "ctx value of ContextOperationServerVariables has invalid type map[string]string should be "
       "map[string]map[string]string",
       false},
      {"index out of range", WithValue(bg, ContextServerChoice, 2), "index 2 out of range 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = cfg->ServerURLWithContext(&c.ctx, op);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error().text());
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
  }
  // Without a context: entry 0 with defaults, whatever a context would say.
  EXPECT_EQ(*cfg->ServerURLWithContext(nullptr, op), "https://one/dv");

  // An operation mapped to an empty list fails even though Servers has entries.
  cfg->OperationServers[op] = {};
  // The mere presence of the operation in OperationServers decides which list is used. The empty
  // list has size 0, hence "out of range -1", while an operation without an entry still resolves
  // through Servers.
  EXPECT_EQ(cfg->ServerURLWithContext(&bg, op).error().text(), "index 0 out of range -1");
  EXPECT_EQ(*cfg->ServerURLWithContext(&bg, "Other.Op"), "https://one/dv");
}

// The texts are pinned literally because they differ from the C++ names: ContextServerChoice reads
// "serverIndex". Renaming a constant must leave its text alone.
TEST(ServerURL, ContextKeyTexts) {
  EXPECT_EQ(ContextBearerToken.String(), "auth accesstoken");
  EXPECT_EQ(ContextServerChoice.String(), "auth serverIndex");
  EXPECT_EQ(ContextOperationServerChoices.String(), "auth serverOperationIndices");
  EXPECT_EQ(ContextServerVariables.String(), "auth serverVariables");
  EXPECT_EQ(ContextOperationServerVariables.String(), "auth serverOperationVariables");
}

TEST(APIClient, DefaultsAndSharedConfiguration) {
  auto cfg = NewConfiguration();
  EXPECT_TRUE(cfg->DefaultHeader.empty());
  EXPECT_FALSE(cfg->Debug);
  ASSERT_EQ(cfg->Servers.size(), 1u);
  EXPECT_EQ(cfg->Servers[0].URL, "");
  EXPECT_EQ(cfg->Servers[0].Description, "No description provided");
  EXPECT_FALSE(cfg->UserAgent.empty());
  // Empty until NewAPIClient fills it in, which the next step checks on this same object.
  EXPECT_FALSE(cfg->HTTPClient);

  auto client = NewAPIClient(cfg);
  EXPECT_TRUE(cfg->HTTPClient);  // the default client was stored in the caller's configuration
  // Pointer equality: the client shares the caller's configuration and does not copy it, so both
  // sides see later changes to it.
  EXPECT_EQ(client->GetConfig(), cfg);
  // A plain back pointer to the client. The groups checked below all refer to this one `common`,
  // so they reach the configuration through the client that holds them.
  EXPECT_EQ(client->common.client, client.get());

  int groups = 0;
// ZE5API_GROUPS expands this once for each group, and the counter shows how many there were. A new
// group therefore needs the number below raised, along with the counts in the description test.
#define ZE5API_CHECK_GROUP(field, type)                    \
  EXPECT_EQ(client->field.common(), &client->common);      \
  EXPECT_EQ(client->field.client()->GetConfig(), cfg);     \
  ++groups;
  ZE5API_GROUPS(ZE5API_CHECK_GROUP)
#undef ZE5API_CHECK_GROUP
  EXPECT_EQ(groups, 28);

  cfg->AddDefaultHeader("X-A", "1");
  // Adding a name again replaces its value; the two are not joined.
  cfg->AddDefaultHeader("X-A", "2");
  EXPECT_EQ(cfg->DefaultHeader.at("X-A"), "2");

  // A configuration that brings its own client keeps it.
  auto own = NewConfiguration();
  auto http = std::make_shared<ze5::http::Client>();
  own->HTTPClient = http;
  // The returned client is dropped at once. The configuration is held by `own`, so it can still be
  // examined afterwards.
  NewAPIClient(own);
  EXPECT_EQ(own->HTTPClient, http);
}

}  // namespace
