// The provider's configure step: the provider block and the ZE5_* environment become one
// platform client, handed to every resource and lookup.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "client/client.h"
#include "client/whoami.h"
#include "provider/provider.h"

namespace ze5::provider {
namespace {

std::string Env(const char* variable) {
  const char* v = std::getenv(variable);
  return v ? v : "";
}

// One resolved setting: its value from the provider block or, when that is null, from the
// environment, and which of the two it came from.
struct Setting {
  const char* attribute;  // nullptr for a setting of the environment only
  const char* variable;
  std::string value;
  bool from_environment;
};

Setting Resolve(const char* attribute, const tf::String& configured, const char* variable) {
  return {attribute, variable, envOr(configured, variable), configured.IsNull() || configured.IsUnknown()};
}

// The rule of every setting that travels in a request (a header line, a URL, the token mint's
// credentials): no control character. CR or LF there would end the header line and start
// another of the value's choosing, a NUL would silently cut the value short. The value itself is
// never quoted: it may be a secret.
void RefuseControlCharacters(const Setting& s, tf::Diagnostics& diags) {
  const auto bad = std::find_if(s.value.begin(), s.value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if (bad == s.value.end()) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(*bad));
  const std::string name = s.attribute ? s.attribute : s.variable;
  const std::string source = s.from_environment ? std::string("the ") + s.variable + " environment variable"
                                                : std::string("the ") + s.attribute + " attribute";
  const std::string detail = "The value of " + name + " (from " + source + ") holds a control character (byte " +
                             byte + " at position " + std::to_string(bad - s.value.begin() + 1) +
                             "). It is sent in the headers or the URL of requests to the platform, where a " +
                             "control character would end a header line or cut the value short; remove it.";
  const std::string summary = "Control character in the ZE5 setting " + name;
  if (s.attribute) {
    diags.AddAttributeError(tf::Path::Root(s.attribute), summary, detail);
  } else {
    diags.AddError(summary, detail);
  }
}

bool AnyUnknown(const providerConfig& c) {
  return c.Endpoint.IsUnknown() || c.APIKey.IsUnknown() || c.APISecret.IsUnknown() || c.ProjectID.IsUnknown() ||
         c.Issuer.IsUnknown() || c.CABundle.IsUnknown() || c.Insecure.IsUnknown() || c.FactoryEndpoint.IsUnknown();
}

// A key of the form "id:secret" carries both halves; it may agree with an explicit secret but
// never contradict it.
void SplitJoinedCredential(std::string& key, std::string& secret, tf::Diagnostics& diags) {
  const auto colon = key.find(':');
  if (colon == std::string::npos) return;
  std::string id = key.substr(0, colon);
  std::string joined_secret = key.substr(colon + 1);
  if (secret.empty()) {
    key = std::move(id);
    secret = std::move(joined_secret);
  } else if (secret == joined_secret) {
    key = std::move(id);
  } else {
    diags.AddAttributeError(
        tf::Path::Root("api_key"), "Ambiguous ZE5 credential",
        "ZE5_API_KEY carries a joined \"id:secret\" pair AND ZE5_API_SECRET is set to a different value. "
        "Refusing to guess which secret you meant. Set either ZE5_API_KEY=\"id:secret\" alone, or "
        "ZE5_API_KEY=\"id\" with ZE5_API_SECRET=\"secret\".");
  }
}

void InsecureWarning(const std::string& source, tf::Diagnostics& diags) {
  diags.AddWarning("TLS verification is DISABLED for the ZE5 provider",
                   "insecure=true (set via " + source + ") skips certificate verification for " +
                       "the Zitadel token mint and every ZE5 API call — the client_credentials " +
                       "exchange and all resource state are exposed to an on-path attacker. This is " +
                       "a lab-only escape hatch. The supported way to trust the lab's internal CA is " +
                       "the ca_bundle attribute (or ZE5_CA_BUNDLE), which takes PEM contents or a " +
                       "path to a PEM file; see docs/index.md.");
}

// Every request path already begins with "/v1/": an endpoint that ends in it sends each request to
// ".../v1/v1/...", which the API answers with a bare 404. Said once here, where the cause is; a
// proxy that really serves the API under such a prefix keeps working.
void EndpointWithVersion(const std::string& endpoint, tf::Diagnostics& diags) {
  std::string_view base = endpoint;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!base.ends_with("/v1")) return;
  base.remove_suffix(3);
  diags.AddAttributeWarning(tf::Path::Root("endpoint"), "The ZE5 endpoint ends in /v1",
                            "The endpoint is " + endpoint + ", and every request path already begins with /v1/, so "
                            "requests go to " + std::string(base) + "/v1/v1/… and the API answers them with Not "
                            "Found (HTTP 404). Give the endpoint without /v1: " + std::string(base) + ".");
}

void CrossCheckProject(const Context& ctx, const client::Client& c, tf::Diagnostics& diags) {
  auto who = c.Whoami(ctx);
  if (!who) {
    diags.AddWarning("Could not verify project_id against /v1/whoami",
                     "The provider will proceed, but the project_id cross-check failed: " + who.error().text());
    return;
  }
  const std::string& project = c.ProjectID();
  if (who->AllProjects || who->TenantID == project) return;
  diags.AddAttributeError(tf::Path::Root("project_id"), "the API resolved a different project than the one selected",
                          "project_id is " + project + ", and that selector was accepted " +
                              "(an unheld project answers 403), but /v1/whoami reports the " +
                              "credential resolved to " + who->TenantID + " (" + who->TenantName + "). " +
                              "This is a server-side resolution fault — report it rather than " +
                              "changing the configuration.");
}

}  // namespace

std::string envOr(const tf::String& value, const char* variable) {
  if (value.IsNull() || value.IsUnknown()) return Env(variable);
  return value.Get();
}

void ze5Provider::Configure(const Context& ctx, const tf::ProviderConfigureRequest& req,
                            tf::ProviderConfigureResponse& resp) {
  providerConfig cfg;
  req.config.Get(cfg, resp.diags);
  if (resp.diags.HasError()) return;

  // A value another resource has yet to produce: the host configures us again once it is known.
  if (AnyUnknown(cfg)) return;

  Setting endpoint_setting = Resolve("endpoint", cfg.Endpoint, "ZE5_ENDPOINT");
  Setting key_setting = Resolve("api_key", cfg.APIKey, "ZE5_API_KEY");
  Setting secret_setting = Resolve("api_secret", cfg.APISecret, "ZE5_API_SECRET");
  Setting project = Resolve("project_id", cfg.ProjectID, "ZE5_PROJECT_ID");
  Setting issuer = Resolve("issuer", cfg.Issuer, "ZE5_ISSUER");
  Setting factory = Resolve("factory_endpoint", cfg.FactoryEndpoint, "ZE5_FACTORY_ENDPOINT");
  Setting identity_project = {nullptr, "ZE5_ZITADEL_PROJECT_ID", Env("ZE5_ZITADEL_PROJECT_ID"), true};
  std::string endpoint = endpoint_setting.value;
  std::string key = key_setting.value;
  std::string secret = secret_setting.value;
  SplitJoinedCredential(key, secret, resp.diags);

  if (endpoint.empty())
    resp.diags.AddAttributeError(tf::Path::Root("endpoint"), "Missing ZE5 API endpoint",
                                 "Set the endpoint attribute or the ZE5_ENDPOINT environment variable.");
  if (key.empty())
    resp.diags.AddAttributeError(tf::Path::Root("api_key"), "Missing ZE5 credential client_id",
                                 "Set the api_key attribute or the ZE5_API_KEY environment variable.");
  if (secret.empty())
    resp.diags.AddAttributeError(tf::Path::Root("api_secret"), "Missing ZE5 credential client_secret",
                                 "Set the api_secret attribute or the ZE5_API_SECRET environment variable.");
  // ca_bundle is not among them: PEM text is made of lines, and a path is only read here.
  for (const Setting* s : {&endpoint_setting, &key_setting, &secret_setting, &project, &issuer, &factory,
                           &identity_project}) {
    RefuseControlCharacters(*s, resp.diags);
  }
  if (resp.diags.HasError()) return;
  EndpointWithVersion(endpoint, resp.diags);

  bool insecure = false;
  if (cfg.Insecure.IsNull()) {
    // Only the two spellings count: "TRUE" or "yes" would silently weaken TLS by accident.
    const std::string env = Env("ZE5_INSECURE");
    insecure = env == "true" || env == "1";
    if (insecure) InsecureWarning("the ZE5_INSECURE environment variable", resp.diags);
  } else {
    insecure = cfg.Insecure.Get();
    if (insecure) InsecureWarning("the insecure attribute", resp.diags);
  }

  client::Config cc;
  cc.Endpoint = std::move(endpoint);
  cc.APIKey = std::move(key);
  cc.APISecret = std::move(secret);
  cc.ProjectID = std::move(project.value);
  cc.Issuer = std::move(issuer.value);
  cc.FactoryEndpoint = std::move(factory.value);
  cc.ZitadelProjectID = std::move(identity_project.value);
  cc.CABundle = envOr(cfg.CABundle, "ZE5_CA_BUNDLE");
  cc.Insecure = insecure;
  cc.UserAgent = "terraform-provider-ze5/" + version_;
  auto made = client::New(std::move(cc));
  if (!made) {
    resp.diags.AddError("Invalid ZE5 client configuration", made.error().text());
    return;
  }
  std::shared_ptr<client::Client> c = *made;

  // The only request of configuration; without a project the first operation mints the token.
  if (!c->ProjectID().empty()) CrossCheckProject(ctx, *c, resp.diags);

  // Handed out even after the project error: that diagnostic already fails the run, and the
  // resources keep a client rather than a "not configured" second error.
  resp.resource_data = c;
  resp.data_source_data = c;
}

}  // namespace ze5::provider
