/*
 * Answers the host's health checks and shutdown request, and parks its long-lived streams. The
 * services share a stop signal: Shutdown raises it, Check reports it and parked streams end on it.
 * Raising it does not wake a parked call, so WakeAll must follow, or the call notices only at its
 * next timed look.
 */
#include "framework/serve/plugin_services.h"

#include <thread>

#include "framework/serve/log.h"

namespace ze5::serve {

namespace {

using grpc::health::v1::HealthCheckResponse;

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

// After a wake, how long gRPC may still take to mark the calls of a connection that ended.
constexpr auto kSettle = std::chrono::milliseconds(20);

}  // namespace

void HeldCalls::WakeAll() {
  {
    // Under the lock: a handler between its look and its wait would miss the wake.
    std::lock_guard lock(mu_);
    ++wakes_;
  }
  woken_.notify_all();
}

grpc::Status HeldCalls::Hold(grpc::ServerContextBase* call, const StopSignal& stop) {
  std::unique_lock lock(mu_);
  // Wakes are counted, not flagged, so one WakeAll releases every held call, each comparing with
  // the count it saw last.
  unsigned long seen = wakes_;
  for (;;) {
    woken_.wait_for(lock, kLookEvery, [&] { return wakes_ != seen || stop.Requested(); });
    if (stop.Requested()) return grpc::Status::OK;
    bool woken = wakes_ != seen;
    // Noted before unlocking, so a wake that comes during the look or the sleep makes the next
    // wait return at once.
    seen = wakes_;
    lock.unlock();
    bool cancelled = call->IsCancelled();
    // After a mere timeout no connection is known to have just ended, so the first answer stands
    // until the next round.
    if (!cancelled && woken) {
      std::this_thread::sleep_for(kSettle);
      cancelled = call->IsCancelled();
    }
    if (cancelled) return grpc::Status::CANCELLED;
    lock.lock();
  }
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
  // Unlike in Check, an unknown name is no error here: the watcher is told so and its stream is
  // held like any other.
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
