// The plug-in system's services that every plug-in serves beside its own: health, the
// controller (the host's Shutdown) and the stdio stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "framework/serve/stop_signal.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"

namespace ze5::serve {

// The calls that stay open until we stop or their peer leaves (the stdio stream, health's
// Watch). gRPC's synchronous API tells a handler of a peer that left only when it asks, so a held
// call sleeps until something may have ended it: our stop, or a connection that ended (the
// acceptor says so). A call the host cancels on a connection that stays is seen within
// kLookEvery.
class HeldCalls {
 public:
  static constexpr std::chrono::seconds kLookEvery{1};

  // Parks `call` until `stop` is requested (then WakeAll is called) or the call is cancelled.
  grpc::Status Hold(grpc::ServerContextBase* call, const StopSignal& stop);
  // Wakes every held call to look at its stop and whether it is cancelled.
  void WakeAll();

 private:
  std::mutex mu_;
  std::condition_variable woken_;
  unsigned long wakes_ = 0;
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
