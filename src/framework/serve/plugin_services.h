// The plug-in system's services that every plug-in serves beside its own: health, the
// controller (the host's Shutdown) and the stdio stream.
#pragma once

#include "framework/serve/stop_signal.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "grpc_stdio.grpc.pb.h"

namespace ze5::serve {

// Our own synchronous health service rather than gRPC's built-in one: that one runs on the
// callback API, whose completion queue starts a handful of extra threads at every start.
// The whole process is one service to the host: "plugin" (and "", the server as a whole) is
// serving while we run; any other name is unknown.
class HealthService final : public grpc::health::v1::Health::Service {
 public:
  explicit HealthService(StopSignal& stop) : stop_(stop) {}
  grpc::Status Check(grpc::ServerContext* call, const grpc::health::v1::HealthCheckRequest* in,
                     grpc::health::v1::HealthCheckResponse* out) override;
  // Sends the status once, then holds the stream open until we stop or the watcher leaves.
  grpc::Status Watch(grpc::ServerContext* call, const grpc::health::v1::HealthCheckRequest* in,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* out) override;

 private:
  StopSignal& stop_;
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
  explicit StdioService(StopSignal& stop) : stop_(stop) {}
  grpc::Status StreamStdio(grpc::ServerContext* call, const google::protobuf::Empty* in,
                           grpc::ServerWriter<plugin::StdioData>* out) override;

 private:
  StopSignal& stop_;
};

}  // namespace ze5::serve
