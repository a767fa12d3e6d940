#include "framework/serve/plugin_services.h"

#include <string_view>

#include "framework/serve/log.h"

namespace ze5::serve {

namespace {

using grpc::experimental::InterceptionHookPoints;
using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

constexpr std::string_view kHeldMethods[] = {"/plugin.GRPCStdio/StreamStdio",
                                             "/grpc.health.v1.Health/Watch"};

}  // namespace

// Lives as long as its call: tells `held` of the call's close.
class CloseWatch final : public grpc::experimental::Interceptor {
 public:
  CloseWatch(HeldCalls& held, const grpc::ServerContextBase* call) : held_(held), call_(call) {
    held_.Opened(call_);
  }
  ~CloseWatch() override { held_.Ended(call_); }
  void Intercept(grpc::experimental::InterceptorBatchMethods* batch) override {
    if (batch->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_CLOSE)) {
      held_.Closed(call_);
    }
    batch->Proceed();
  }

 private:
  HeldCalls& held_;
  const grpc::ServerContextBase* call_;
};

namespace {

class CloseWatchFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit CloseWatchFactory(HeldCalls& held) : held_(held) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    for (std::string_view m : kHeldMethods) {
      if (info->method() == m) return new CloseWatch(held_, info->server_context());
    }
    return nullptr;
  }

 private:
  HeldCalls& held_;
};

}  // namespace

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> HeldCalls::Interceptors() {
  return std::make_unique<CloseWatchFactory>(*this);
}

void HeldCalls::Opened(const grpc::ServerContextBase* call) {
  std::lock_guard lock(mu_);
  closed_[call] = false;
}

void HeldCalls::Closed(const grpc::ServerContextBase* call) {
  {
    std::lock_guard lock(mu_);
    if (auto it = closed_.find(call); it != closed_.end()) it->second = true;
  }
  changed_.notify_all();
}

void HeldCalls::Ended(const grpc::ServerContextBase* call) {
  std::lock_guard lock(mu_);
  closed_.erase(call);
}

void HeldCalls::WakeAll() {
  // Under the lock: a handler between its look at the stop and its wait would miss the wake.
  std::lock_guard lock(mu_);
  changed_.notify_all();
}

grpc::Status HeldCalls::Hold(grpc::ServerContextBase* call, const StopSignal& stop) {
  std::unique_lock lock(mu_);
  bool closed = false;
  changed_.wait(lock, [&] {
    auto it = closed_.find(call);
    closed = it == closed_.end() || it->second;  // not watched: nothing would wake it
    return closed || stop.Requested();
  });
  return closed ? grpc::Status::CANCELLED : grpc::Status::OK;
}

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
  return held_ != nullptr ? held_->Hold(call, stop_) : grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                         plugin::Empty*) {
  LogInfo("plugin: the host asked the provider to shut down");
  stop_.Request();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* call, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>*) {
  return held_.Hold(call, stop_);
}

}  // namespace ze5::serve
