#include "framework/serve/plugin_services.h"

#include "framework/serve/log.h"

namespace ze5::serve {

namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

// Parks a streaming call until we stop or its peer goes away. A synchronous call has no "peer
// gone" callback, so look every 50 ms; stopping wakes it at once, so the server's shutdown
// never waits for it.
grpc::Status HoldOpen(grpc::ServerContext* call, StopSignal& stop) {
  while (!stop.WaitFor(std::chrono::milliseconds(50))) {
    if (call->IsCancelled()) return grpc::Status::CANCELLED;
  }
  return grpc::Status::OK;
}

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* in,
                                  HealthCheckResponse* out) {
  if (!Known(in->service())) return {grpc::StatusCode::NOT_FOUND, "unknown service"};
  out->set_status(stop_.Requested() ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* call, const grpc::health::v1::HealthCheckRequest* in,
                                  grpc::ServerWriter<HealthCheckResponse>* out) {
  HealthCheckResponse status;
  status.set_status(Known(in->service()) ? HealthCheckResponse::SERVING : HealthCheckResponse::SERVICE_UNKNOWN);
  if (!out->Write(status)) return grpc::Status::CANCELLED;
  return HoldOpen(call, stop_);
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                         plugin::Empty*) {
  LogInfo("plugin: the host asked the provider to shut down");
  stop_.Request();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* call, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>*) {
  return HoldOpen(call, stop_);
}

}  // namespace ze5::serve
