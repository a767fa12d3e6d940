/*
 * Times unary gRPC calls and adds them up by method. The factory gives each such call a Timer,
 * which reports the arrival when it is built and the elapsed time when the status is about to go
 * out. Both end up in the shared CallStats, whose mutex guards the tallies and the first arrival,
 * so calls may report from several threads at once.
 */
#include "framework/serve/call_stats.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ze5::serve {

namespace {

using Clock = std::chrono::steady_clock;
using grpc::experimental::InterceptionHookPoints;

// Lives for one call: from the moment gRPC matched it to the moment its status goes out.
class Timer final : public grpc::experimental::Interceptor {
 public:
  Timer(CallStats& stats, std::string_view method) : stats_(stats), method_(method), start_(Clock::now()) {
    stats_.Arrived(start_);
  }
  void Intercept(grpc::experimental::InterceptorBatchMethods* batch) override {
    if (batch->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      stats_.Record(method_, Clock::now() - start_);
    }
    // Needed at every hook point, not just the timed one: gRPC holds the batch until the
    // interceptor lets it go on.
    batch->Proceed();
  }

 private:
  CallStats& stats_;
  std::string_view method_;  // gRPC's own method name, which outlives the call
  Clock::time_point start_;
};

class TimerFactory final : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  explicit TimerFactory(CallStats& stats) : stats_(stats) {}
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    if (info->type() != grpc::experimental::ServerRpcInfo::Type::UNARY) return nullptr;
    // gRPC takes ownership of the returned interceptor and deletes it with the call.
    return new Timer(stats_, info->method());
  }

 private:
  CallStats& stats_;
};

std::string Millis(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f ms", std::chrono::duration<double, std::milli>(d).count());
  return buf;
}

}  // namespace

void CallStats::Record(std::string_view method, std::chrono::nanoseconds took) {
  // "/pkg.Provider/GetSchema" is counted as "GetSchema"; a name without a slash is kept whole.
  if (auto slash = method.rfind('/'); slash != std::string_view::npos) method.remove_prefix(slash + 1);
  std::lock_guard lock(mu_);
  // The map's std::less<> lets a string_view be looked up directly, so a string is built only for
  // a method's first call.
  auto it = by_method_.find(method);
  if (it == by_method_.end()) it = by_method_.emplace(std::string(method), Tally{}).first;
  it->second.calls++;
  it->second.time += took;
}

void CallStats::Arrived(Clock::time_point at) {
  std::lock_guard lock(mu_);
  // Threads may take the lock in another order than they read the clock, so the earlier time wins,
  // not the first to get here.
  if (!first_call_ || at < *first_call_) first_call_ = at;
}

std::optional<Clock::time_point> CallStats::FirstCall() const {
  std::lock_guard lock(mu_);
  return first_call_;
}

std::string CallStats::Summary() const {
  std::vector<std::pair<std::string, Tally>> rows;
  {
    std::lock_guard lock(mu_);
    // Copied so that sorting and formatting run without holding up calls that are being recorded.
    rows.assign(by_method_.begin(), by_method_.end());
  }
  if (rows.empty()) return "served no calls";
  // Stable, so methods with equal times stay in the map's alphabetical order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.time > b.second.time; });
  long calls = 0;
  std::chrono::nanoseconds time{0};
  std::string parts;
  for (const auto& [method, tally] : rows) {
    calls += tally.calls;
    time += tally.time;
    parts += (parts.empty() ? "" : ", ") + method + " " + std::to_string(tally.calls) + " in " + Millis(tally.time);
  }
  return "served " + std::to_string(calls) + (calls == 1 ? " call in " : " calls in ") + Millis(time) + ": " + parts;
}

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> CallStats::Interceptors() {
  return std::make_unique<TimerFactory>(*this);
}

}  // namespace ze5::serve
