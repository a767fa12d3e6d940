#include "framework/serve/plugin_services.h"

#include "framework/serve/log.h"

namespace ze5::tf {

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                         plugin::Empty*) {
  LogInfo("plugin: the host asked the provider to shut down");
  stop_.Request();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* call, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>*) {
  // A synchronous call has no "peer gone" callback; look every 50 ms. Stopping wakes it at
  // once, so the server's shutdown never waits for this call.
  while (!stop_.WaitFor(std::chrono::milliseconds(50))) {
    if (call->IsCancelled()) return grpc::Status::CANCELLED;
  }
  return grpc::Status::OK;
}

}  // namespace ze5::tf
