// An in-repo plug-in host for end-to-end tests: starts the built provider binary the way
// Terraform does (environment, magic cookie, automatic mutual TLS), reads its handshake line,
// connects over gRPC and drives it. Start, call, stop:
//
//   auto plugin = testhost::Plugin::Start({});
//   tfplugin6::GetProviderSchema::Response schema;
//   auto call = testhost::CallContext();
//   (*plugin)->Provider().GetProviderSchema(call.get(), {}, &schema);
//   (*plugin)->Shutdown();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "common/result.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"
#include "tfplugin6.grpc.pb.h"

namespace ze5::testhost {

using namespace std::chrono_literals;

// The provider binary under test: $ZE5_PROVIDER_BINARY, else the one this build made.
std::string ProviderBinary();

// The host's magic cookie value (TF_PLUGIN_MAGIC_COOKIE).
std::string MagicCookie();

// A TLS identity as the host makes one (self-signed, "localhost", both usages).
struct Identity {
  std::string cert_pem;
  std::string key_pem;
};
Identity NewIdentity();

struct LaunchOptions {
  std::string binary;             // empty: ProviderBinary()
  std::vector<std::string> args;  // e.g. {"-debug"}
  // Changes to the host's environment (this process's, plus the plug-in variables the host
  // sets); std::nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  bool auto_mtls = true;  // send PLUGIN_CLIENT_CERT with our client certificate
  // Generous: CI machines have two cores and run tests in parallel.
  std::chrono::milliseconds startup_timeout = 30s;
};

struct Handshake {
  std::string line;  // as printed, without the line break
  std::vector<std::string> fields;
  std::string network;  // "unix" or "tcp"
  std::string address;
  std::string server_cert;  // field 6: base64 DER, empty without TLS
};

struct ExitStatus {
  bool exited = false;  // false: killed by `signal`
  int code = -1;
  int signal = 0;
  // wait4's peak resident set; it includes the spawning process's own mark from before exec,
  // so read /proc/<pid>/status VmHWM for the plug-in's own peak.
  long max_rss_kb = 0;
  double cpu_ms = 0;    // user + system CPU time of its whole life
};

// How a process ended that ran to its end without a handshake (refused to start).
struct Finished {
  ExitStatus status;
  std::string out;
  std::string err;
};
// Runs the binary with the host's environment and no connection, until it exits.
Result<Finished> RunToExit(const LaunchOptions& options, std::chrono::milliseconds timeout = 30s);

class Plugin {
 public:
  // Starts the binary and reads its handshake line (or, with "-debug" in args, its reattach
  // instructions, whose address and network fill handshake()).
  static Result<std::unique_ptr<Plugin>> Start(LaunchOptions options);
  ~Plugin();  // kills a process still running, removes the temporary directory

  const Handshake& handshake() const { return handshake_; }
  // The JSON of TF_REATTACH_PROVIDERS (debug mode only).
  const std::string& reattach_json() const { return reattach_json_; }
  pid_t pid() const { return pid_; }
  // The certificate sent as PLUGIN_CLIENT_CERT, with its key.
  const Identity& identity() const { return identity_; }
  // The folder given as PLUGIN_UNIX_SOCKET_DIR, unique to this plug-in.
  const std::string& socket_dir() const { return dir_; }
  // The server certificate from the handshake as DER bytes and as PEM.
  std::string ServerCertDer() const;
  std::string ServerCertPem() const;

  // A new channel: mutual TLS with `identity` (default: the certificate we sent), or
  // plaintext when the handshake carries no certificate.
  std::shared_ptr<grpc::Channel> Connect(std::optional<Identity> identity = std::nullopt) const;
  // The default channel's stubs.
  tfplugin6::Provider::Stub& Provider();
  plugin::GRPCController::Stub& Controller();
  plugin::GRPCStdio::Stub& Stdio();

  // grpc.health.v1 Check: fails unless `service` is answered SERVING.
  Status CheckHealth(const std::string& service = "plugin");
  // The controller's Shutdown call, then the default channel closes as the host's does
  // (does not wait for the exit).
  Status Shutdown();
  // Waits for the process to end.
  Result<ExitStatus> Wait(std::chrono::milliseconds timeout = 30s);
  void Signal(int signo) const;
  bool Running();
  // Everything the plug-in wrote to stderr so far.
  std::string Stderr() const;

 private:
  Plugin() = default;
  std::shared_ptr<grpc::Channel> DefaultChannel();

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  int stdout_fd_ = -1;
  std::string dir_;
  std::string stderr_path_;
  Identity identity_;
  Handshake handshake_;
  std::string reattach_json_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<tfplugin6::Provider::Stub> provider_;
  std::unique_ptr<plugin::GRPCController::Stub> controller_;
  std::unique_ptr<plugin::GRPCStdio::Stub> stdio_;
};

// A client context with a deadline, for one call.
std::unique_ptr<grpc::ClientContext> CallContext(std::chrono::milliseconds timeout = 30s);

}  // namespace ze5::testhost
