// The ZE5 provider: its metadata, schema, configure step and the two registration lists.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/provider_interface.h"
#include "framework/model.h"

namespace ze5::provider {

// The version this build reports to the host and sends in its User-Agent.
inline constexpr std::string_view kVersion = ZE5_VERSION;

// The provider block, as the host sends it (values may be null or unknown).
struct providerConfig {
  ::tf::String Endpoint, FactoryEndpoint, APIKey, APISecret, ProjectID, Issuer, CABundle;
  ::tf::Bool Insecure;
  static constexpr auto Fields() {
    return ::tf::Fields(::tf::Field("endpoint", &providerConfig::Endpoint),
                      ::tf::Field("factory_endpoint", &providerConfig::FactoryEndpoint),
                      ::tf::Field("api_key", &providerConfig::APIKey),
                      ::tf::Field("api_secret", &providerConfig::APISecret),
                      ::tf::Field("project_id", &providerConfig::ProjectID),
                      ::tf::Field("issuer", &providerConfig::Issuer),
                      ::tf::Field("ca_bundle", &providerConfig::CABundle),
                      ::tf::Field("insecure", &providerConfig::Insecure));
  }
};

class ze5Provider final : public ::tf::Provider {
 public:
  explicit ze5Provider(std::string version) : version_(std::move(version)) {}

  void Metadata(::tf::ProviderMetadataResponse& resp) override;
  void Schema(::tf::SchemaResponse& resp) override;
  void Configure(const Context& ctx, const ::tf::ProviderConfigureRequest& req,
                 ::tf::ProviderConfigureResponse& resp) override;
  std::vector<::tf::ResourceFactory> Resources() override;
  std::vector<::tf::DataSourceFactory> DataSources() override;

 private:
  std::string version_;
};

// What the plug-in server's factory calls once per provider instance the host asks for.
std::unique_ptr<::tf::Provider> New(std::string version);

// The configured text; the environment variable's (empty when unset) while the value is null or
// unknown. An explicitly configured "" wins over the environment.
std::string envOr(const ::tf::String& value, const char* variable);

// The resource and lookup constructors, in their registration order.
std::unique_ptr<::tf::Resource> NewServerResource();
std::unique_ptr<::tf::Resource> NewKeypairResource();
std::unique_ptr<::tf::Resource> NewVolumeResource();
std::unique_ptr<::tf::Resource> NewVolumeAttachmentResource();
std::unique_ptr<::tf::Resource> NewVolumeSnapshotResource();
std::unique_ptr<::tf::Resource> NewNetworkResource();
std::unique_ptr<::tf::Resource> NewRouterResource();
std::unique_ptr<::tf::Resource> NewRouterInterfaceResource();
std::unique_ptr<::tf::Resource> NewSecurityGroupResource();
std::unique_ptr<::tf::Resource> NewFloatingIPResource();
std::unique_ptr<::tf::Resource> NewLoadBalancerResource();
std::unique_ptr<::tf::Resource> NewClusterResource();
std::unique_ptr<::tf::Resource> NewAsgResource();
std::unique_ptr<::tf::Resource> NewBucketResource();
std::unique_ptr<::tf::Resource> NewDatabaseResource();
std::unique_ptr<::tf::Resource> NewCredentialResource();
std::unique_ptr<::tf::Resource> NewSecretResource();
std::unique_ptr<::tf::Resource> NewWebhookResource();
std::unique_ptr<::tf::Resource> NewBudgetResource();
std::unique_ptr<::tf::Resource> NewDNSZoneResource();
std::unique_ptr<::tf::Resource> NewDNSRecordResource();
std::unique_ptr<::tf::Resource> NewNatGatewayResource();
std::unique_ptr<::tf::Resource> NewEdgeExposureResource();
std::unique_ptr<::tf::Resource> NewEdgeDomainVerificationResource();
std::unique_ptr<::tf::Resource> NewWorkloadIdentityResource();
std::unique_ptr<::tf::DataSource> NewImagesDataSource();
std::unique_ptr<::tf::DataSource> NewFlavorsDataSource();
std::unique_ptr<::tf::DataSource> NewProjectDataSource();
std::unique_ptr<::tf::DataSource> NewDNSZoneDataSource();
std::unique_ptr<::tf::DataSource> NewServerDataSource();
std::unique_ptr<::tf::DataSource> NewNetworkDataSource();

}  // namespace ze5::provider
