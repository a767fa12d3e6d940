// The test-only provider binary: the framework's service over the e2e provider, served by the
// same plug-in server as the real provider.
#include <memory>

#include "e2e_provider.h"
#include "framework/grpc/provider_service.h"
#include "framework/serve/log.h"
#include "framework/serve/serve.h"

int main() {
  ze5::serve::ServeOptions options;
  options.provider = [] { return std::make_unique<tf::ProviderService>(e2e::NewProvider()); };
  options.provider_address = "registry.terraform.io/test/e2e";
  if (auto served = ze5::serve::Serve(std::move(options)); !served) {
    ze5::serve::LogFatal(served.error().text());
    return 1;
  }
  return 0;
}
