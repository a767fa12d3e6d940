// The plug-in system's services that every plug-in serves beside its own: health, the
// controller (the host's Shutdown) and the stdio stream.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <grpcpp/support/server_interceptor.h>

#include "framework/serve/stop_signal.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"

namespace ze5::serve {

// The calls that stay open until we stop or their peer leaves (the stdio stream, health's
// Watch). gRPC's synchronous API has no callback for a peer that leaves, but its interceptors
// see each call close: that wakes the call's handler, which otherwise sleeps.
class HeldCalls {
 public:
  // An interceptor factory for the server that watches the calls of the held methods; `this`
  // must outlive the server.
  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> Interceptors();
  // Parks `call` until `stop` is requested (then WakeAll is called) or the call closes.
  grpc::Status Hold(grpc::ServerContextBase* call, const StopSignal& stop);
  // Wakes every held call to look at its stop.
  void WakeAll();

 private:
  friend class CloseWatch;
  void Opened(const grpc::ServerContextBase* call);
  void Closed(const grpc::ServerContextBase* call);
  void Ended(const grpc::ServerContextBase* call);

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<const grpc::ServerContextBase*, bool> closed_;  // the watched calls alive
};

// Our own synchronous health service rather than gRPC's built-in one: that one runs on the
// callback API, whose completion queue starts a handful of extra threads at every start.
// The whole process is one service to the host: "plugin" (and "", the server as a whole) is
// serving while we run; any other name is unknown.
class HealthService final : public grpc::health::v1::Health::Service {
 public:
  // Without `held` (a server that does not watch its calls' close), Watch sends the status and
  // ends.
  explicit HealthService(StopSignal& stop, HeldCalls* held = nullptr) : stop_(stop), held_(held) {}
  grpc::Status Check(grpc::ServerContext* call, const grpc::health::v1::HealthCheckRequest* in,
                     grpc::health::v1::HealthCheckResponse* out) override;
  // Sends the status once, then holds the stream open until we stop or the watcher leaves.
  grpc::Status Watch(grpc::ServerContext* call, const grpc::health::v1::HealthCheckRequest* in,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* out) override;

 private:
  StopSignal& stop_;
  HeldCalls* held_;
};

// Shutdown answers at once and lets the serving loop stop the server: the host kills a
// plug-in that is still alive 2 s after asking, which would cost every run those 2 s.
class ControllerService final : public plugin::GRPCController::Service {
 public:
  explicit ControllerService(StopSignal& stop) : stop_(stop) {}
  grpc::Status Shutdown(grpc::ServerContext* call, const plugin::Empty* in,
                        plugin::Empty* out) override;

 private:
  StopSignal& stop_;
};

// We write our output to stderr, which the host already reads, so the stream carries
// nothing; it stays open until we stop or the host goes away, as the host expects.
class StdioService final : public plugin::GRPCStdio::Service {
 public:
  StdioService(StopSignal& stop, HeldCalls& held) : stop_(stop), held_(held) {}
  grpc::Status StreamStdio(grpc::ServerContext* call, const google::protobuf::Empty* in,
                           grpc::ServerWriter<plugin::StdioData>* out) override;

 private:
  StopSignal& stop_;
  HeldCalls& held_;
};

}  // namespace ze5::serve
