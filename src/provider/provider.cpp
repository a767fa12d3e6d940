// The provider's identity, its schema, and the lists of what it serves.
#include "provider/provider.h"

namespace ze5::provider {
namespace {

// Builds one provider attribute. Each is optional, so a configuration may leave any of them out
// without failing the schema; a default or a fallback is only described in the help text here, not
// applied. Sensitivity is off unless asked for, so a new setting that can carry a secret must pass
// true as the last argument.
tf::Attribute Setting(const char* name, tf::Type type, const char* description, bool sensitive = false) {
  return {.name = name, .type = std::move(type), .optional = true, .sensitive = sensitive, .description = description};
}

}  // namespace

// Hands the caller sole ownership of a new provider. The version is moved in and is the text that
// Metadata later reports.
std::unique_ptr<tf::Provider> New(std::string version) { return std::make_unique<ze5Provider>(std::move(version)); }

// The type name is the prefix that resource type names carry, as in `ze5_cluster` and `ze5_asg`.
// Existing configurations and state refer to resources by those full names, so changing it would
// break them.
void ze5Provider::Metadata(tf::ProviderMetadataResponse& resp) {
  resp.type_name = "ze5";
  resp.version = version_;
}

// The help texts are the ones docs/index.md repeats; change both together.
void ze5Provider::Schema(tf::SchemaResponse& resp) {
  // The adjacent literals join into one string with nothing put between them, so each piece that
  // continues must end with its own space. The same holds for the help texts below.
  resp.schema.description =
      "Manages the resources of the ZE5 edge cloud through its unified API (the OpenStack proxy "
      "and the typed surfaces) and its cluster factory; works with Terraform and OpenTofu. "
      "Authentication uses a scoped machine credential: its client id and secret are `api_key` "
      "and `api_secret`. The provider mints a short-lived bearer token from them for each run, "
      "and again when it expires; the platform resolves the tenant from the credential.";
  // One string type serves all the settings but `insecure`, which is a Bool. Setting takes its
  // type by value, so moving from that parameter leaves this shared constant intact for the next
  // call.
  const tf::Type str = tf::Type::String();
  // This assignment replaces the whole attribute list, so a setting missing here is unknown to the
  // schema and a configuration that uses it is rejected. Both halves of the credential are marked
  // sensitive, while the endpoints, project, issuer and TLS settings are not.
  resp.schema.attributes = {
      Setting("endpoint", str,
              "Base URL of the ZE5 platform API, e.g. `https://api.example.ze5.cloud`. "
              "Falls back to the `ZE5_ENDPOINT` environment variable."),
      Setting("factory_endpoint", str,
              "Base URL of the cluster factory service that serves `/v1/clusters` and `/v1/asgs` "
              "(used by `ze5_cluster` and `ze5_asg`). Defaults to `endpoint` with a leading `api.` "
              "host label replaced by `factory.`. Falls back to the `ZE5_FACTORY_ENDPOINT` "
              "environment variable."),
      // Sensitive as well as api_secret: it may carry a joined "id:secret" credential.
      Setting("api_key", str,
              "Client id of the scoped machine credential. May also hold the joined form "
              "`id:secret`. Falls back to the `ZE5_API_KEY` environment variable.",
              true),
      Setting("api_secret", str,
              "Client secret of the scoped machine credential (shown once, when the credential is "
              "created). Falls back to the `ZE5_API_SECRET` environment variable.",
              true),
      Setting("project_id", str,
              "The project this configuration builds in. Sent as the `X-ZE5-Project` selector and "
              "checked by the platform against the credential's entitlements (a project the "
              "credential does not hold is refused with 403); omit it to use the credential's default "
              "project. Also sent as the advisory `X-Project-Id` and cross-checked against "
              "`/v1/whoami` when the provider is configured. Falls back to the `ZE5_PROJECT_ID` "
              "environment variable."),
      Setting("issuer", str,
              "Base URL of the identity issuer that mints the provider's short-lived tokens "
              "(client-credentials grant). Defaults to `endpoint` with a leading `api.` host label "
              "replaced by `zitadel.`. Falls back to the `ZE5_ISSUER` environment variable."),
      Setting("ca_bundle", str,
              "An internal certificate authority to trust in addition to the system pool, as PEM "
              "contents or as the path of a PEM file. The supported way to trust a private authority; "
              "prefer it over `insecure`. Falls back to the `ZE5_CA_BUNDLE` environment variable."),
      Setting("insecure", tf::Type::Bool(),
              "Skip TLS verification for the token mint and every API call. An escape hatch for lab "
              "use only, never for production; the provider warns on every plan and apply while it is "
              "on. Falls back to the `ZE5_INSECURE` environment variable (`true` or `1`)."),
  };
}

// Registration order is part of the provider's contract; each resource takes its numbered
// place once it is built (1 server, 2 keypair, 3-8 storage and network, 9-23 and 25 the
// service resources, 24 the NAT gateway).
std::vector<tf::ResourceFactory> ze5Provider::Resources() {
  // The entries are the factory functions themselves, not calls, so building this list creates no
  // resource. The position in the list is what counts; the numbers are only comments that nothing
  // checks. Inserting an entry in the middle would shift those after it: one placed before
  // NewBucketResource would move that from 16 to 17 and each later one along with it. A new
  // resource therefore goes at the end, as number 26.
  return {
      NewServerResource,            // 1
      NewKeypairResource,           // 2
      NewVolumeResource,            // 3
      NewVolumeAttachmentResource,  // 4
      NewVolumeSnapshotResource,    // 5
      NewNetworkResource,           // 6
      NewRouterResource,            // 7
      NewRouterInterfaceResource,   // 8
      NewSecurityGroupResource,     // 9
      NewFloatingIPResource,        // 10
      NewLoadBalancerResource,      // 11
      NewClusterResource,           // 12
      NewAsgResource,               // 13
      NewEdgeExposureResource,      // 14
      NewEdgeDomainVerificationResource,  // 15
      NewBucketResource,            // 16
      NewDatabaseResource,          // 17
      NewCredentialResource,        // 18
      NewSecretResource,            // 19
      NewWebhookResource,           // 20
      NewBudgetResource,            // 21
      NewDNSZoneResource,           // 22
      NewDNSRecordResource,         // 23
      NewNatGatewayResource,        // 24
      NewWorkloadIdentityResource,  // 25
  };
}

// Like Resources, this returns factories without calling them. A data source that is not listed
// here cannot be used from a configuration, even if its code is built in.
std::vector<tf::DataSourceFactory> ze5Provider::DataSources() {
  return {
      NewImagesDataSource, NewFlavorsDataSource, NewProjectDataSource,
      NewDNSZoneDataSource, NewServerDataSource, NewNetworkDataSource,
  };
}

}  // namespace ze5::provider
