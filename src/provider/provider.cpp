#include "provider/provider.h"

#include <utility>
#include <vector>

namespace ze5::provider {

namespace {

using ::tf::Attribute;
using ::tf::Type;

// The provider block. api_key is sensitive as well as api_secret: it may carry a joined
// "id:secret" credential, which must never show in plans or logs.
std::vector<Attribute> ProviderAttributes() {
  auto text = [](const char* name, bool sensitive, const char* description) {
    return Attribute{.name = name, .type = Type::String(), .optional = true, .sensitive = sensitive,
                     .description = description};
  };
  return {
      text("endpoint", false,
           "Base URL of the ZE5 platform API, e.g. `https://api.example.ze5.cloud`. "
           "Falls back to the `ZE5_ENDPOINT` environment variable."),
      text("factory_endpoint", false,
           "Base URL of the cluster factory service that serves `/v1/clusters` and `/v1/asgs` "
           "(used by `ze5_cluster` and `ze5_asg`). Defaults to `endpoint` with a leading `api.` "
           "host label replaced by `factory.`. Falls back to the `ZE5_FACTORY_ENDPOINT` "
           "environment variable."),
      text("api_key", true,
           "Client id of the scoped machine credential. May also hold the joined form "
           "`id:secret`. Falls back to the `ZE5_API_KEY` environment variable."),
      text("api_secret", true,
           "Client secret of the scoped machine credential (shown once, when the credential is "
           "created). Falls back to the `ZE5_API_SECRET` environment variable."),
      text("project_id", false,
           "The project this configuration builds in. Sent as the `X-ZE5-Project` selector and "
           "checked by the platform against the credential's entitlements (a project the "
           "credential does not hold is refused with 403); omit it to use the credential's default "
           "project. Also sent as the advisory `X-Project-Id` and cross-checked against "
           "`/v1/whoami` when the provider is configured. Falls back to the `ZE5_PROJECT_ID` "
           "environment variable."),
      text("issuer", false,
           "Base URL of the identity issuer that mints the provider's short-lived tokens "
           "(client-credentials grant). Defaults to `endpoint` with a leading `api.` host label "
           "replaced by `zitadel.`. Falls back to the `ZE5_ISSUER` environment variable."),
      text("ca_bundle", false,
           "An internal certificate authority to trust in addition to the system pool, as PEM "
           "contents or as the path of a PEM file. The supported way to trust a private authority; "
           "prefer it over `insecure`. Falls back to the `ZE5_CA_BUNDLE` environment variable."),
      Attribute{.name = "insecure", .type = Type::Bool(), .optional = true,
                .description = "Skip TLS verification for the token mint and every API call. An escape hatch for lab "
                               "use only, never for production; the provider warns on every plan and apply while it is "
                               "on. Falls back to the `ZE5_INSECURE` environment variable (`true` or `1`)."},
  };
}

constexpr const char* kProviderDescription =
    "Manages the resources of the ZE5 edge cloud through its unified API (the OpenStack proxy "
    "and the typed surfaces) and its cluster factory; works with Terraform and OpenTofu. "
    "Authentication uses a scoped machine credential: its client id and secret are `api_key` "
    "and `api_secret`. The provider mints a short-lived bearer token from them for each run, "
    "and again when it expires; the platform resolves the tenant from the credential.";

class ze5Provider final : public ::tf::Provider {
 public:
  explicit ze5Provider(std::string version) : version_(std::move(version)) {}

  void Metadata(::tf::ProviderMetadataResponse& resp) override {
    resp.type_name = "ze5";
    resp.version = version_;
  }
  void Schema(::tf::SchemaResponse& resp) override {
    resp.schema.description = kProviderDescription;
    resp.schema.attributes = ProviderAttributes();
  }
  // Building the platform client belongs to the provider's configure step, which is not here
  // yet; until then no client is handed out.
  void Configure(const ze5::Context&, const ::tf::ProviderConfigureRequest&, ::tf::ProviderConfigureResponse&) override {}
  std::vector<::tf::ResourceFactory> Resources() override { return {}; }
  std::vector<::tf::DataSourceFactory> DataSources() override { return {}; }

 private:
  std::string version_;
};

}  // namespace

std::unique_ptr<::tf::Provider> New(std::string version) { return std::make_unique<ze5Provider>(std::move(version)); }

}  // namespace ze5::provider
