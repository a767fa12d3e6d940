// terraform-provider-ze5: the ZE5 provider as a Terraform / OpenTofu plug-in.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/grpc/provider_service.h"
#include "framework/serve/log.h"
#include "framework/serve/serve.h"
#include "provider/provider.h"

#ifndef ZE5_REGISTRY_HOST
#define ZE5_REGISTRY_HOST "registry.terraform.io"
#endif

namespace {

constexpr std::string_view kDebugHelp = "start the provider in debug mode (gdb)";

void Usage(const char* program) {
  std::fprintf(stderr, "Usage of %s:\n  -debug\n    \t%.*s\n", program,
               static_cast<int>(kDebugHelp.size()), kDebugHelp.data());
}

// Command-line flags in the usual plug-in form: -debug, --debug, -debug=true|false.
// Returns the process's exit status when the program should not serve.
int ParseFlags(int argc, char** argv, bool& debug) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-flag ends the flags
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string_view value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      Usage(argv[0]);
      return 0;
    }
    if (name != "debug") {
      std::fprintf(stderr, "flag provided but not defined: -%.*s\n", static_cast<int>(name.size()),
                   name.data());
      Usage(argv[0]);
      return 2;
    }
    if (!has_value || value == "true" || value == "1") {
      debug = true;
    } else if (value == "false" || value == "0") {
      debug = false;
    } else {
      std::fprintf(stderr, "invalid boolean value \"%.*s\" for -debug\n",
                   static_cast<int>(value.size()), value.data());
      Usage(argv[0]);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool debug = false;
  if (int status = ParseFlags(argc, argv, debug); status >= 0) return status;

  ze5::serve::ServeOptions options;
  tf::ProviderService* service = nullptr;
  // The provider itself (its schemas, the engine, the converted schema answer) is made while
  // the host's TLS handshake runs, not before the server starts.
  options.provider = [&service] {
    auto made = std::make_unique<tf::ProviderService>(
        [] { return ze5::provider::New(std::string(ze5::provider::kVersion)); });
    service = made.get();
    return made;
  };
  // The host's first call is usually the schema: Prepare also readies a copy of the answer to
  // hand over, and serialising it once beforehand keeps the first answer from also paying for
  // faulting in that code and its allocations.
  options.while_host_connects = [&service] {
    service->Prepare();
    (void)service->SchemaResponse().SerializeAsString();
  };
  options.provider_address = std::string(ZE5_REGISTRY_HOST) + "/Velquara/ze5";
  options.debug = debug;
  options.exit_when_stopped = true;

  // Memory or a thread that cannot be had while starting ends the process with the reason,
  // never in std::terminate.
  try {
    if (auto served = ze5::serve::Serve(std::move(options)); !served) {
      ze5::serve::LogFatal(served.error().text());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    ze5::serve::LogFatal("out of memory");
    return 1;
  } catch (const std::system_error& e) {
    ze5::serve::LogFatal(e.what());
    return 1;
  }
  return 0;
}
