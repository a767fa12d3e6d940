// The plug-in server: does the handshake a host expects of a provider plug-in and serves the
// provider's gRPC service until the host shuts us down.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <grpcpp/impl/codegen/service_type.h>

#include "common/result.h"

namespace ze5::serve {

struct ServeOptions {
  // Makes the tfplugin6.Provider implementation: any grpc::Service serving that service's
  // methods. Called once, before the server starts and the handshake line goes out, so the host
  // waits for it: keep it cheap, and leave heavy set-up to while_host_connects or first use.
  std::function<std::unique_ptr<grpc::Service>()> provider;
  // The provider's source address, e.g. "registry.terraform.io/Velquara/ze5" (debug mode's
  // reattach instructions name it).
  std::string provider_address;
  // Serve without a host (no magic cookie, no TLS) and print reattach instructions.
  bool debug = false;
  int protocol_version = 6;
  // Runs once the handshake line is out, while the host connects (its TLS handshake takes
  // several milliseconds): the place to make or warm what the first calls need. It may run
  // beside those calls, so what it shares with them must be safe to use from both.
  std::function<void()> while_host_connects;
  // After the host's Shutdown or a termination signal, end the process as soon as the server
  // has stopped (every call answered, the socket file removed) instead of returning: the host
  // waits for our exit, and tearing down gRPC's threads and the libraries' global state takes
  // longer than everything before it. Destructors of the provider and of globals do not run
  // then. Failures are returned as usual. Sanitizer builds always return, so that the leak check
  // at exit still covers the provider.
  bool exit_when_stopped = false;
};

// Serves until the host's Shutdown (then returns success, or exits with status 0 under
// exit_when_stopped), until a termination signal (then cleans up and ends the process by that
// signal; in debug mode SIGINT returns success, or exits 0), outside debug mode until the host
// process that started us has ended (then as after Shutdown), or until serving fails (an error:
// the caller logs it as fatal and exits with status 1).
Status Serve(ServeOptions options);

}  // namespace ze5::serve
