// How many calls of each method the plug-in served and how long they took, for one line in the
// host's debug log when the plug-in stops: a slow run can then be laid at the provider's door
// or taken off it. Streams (stdio) last the whole run and are not counted.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/support/server_interceptor.h>

namespace ze5::serve {

class CallStats {
 public:
  void Record(std::string_view method, std::chrono::nanoseconds took);
  // A call arrived at `at` (every unary call, before it runs).
  void Arrived(std::chrono::steady_clock::time_point at);
  // "served 3 calls in 2.41 ms: PlanResourceChange 2 in 2.02 ms, GetProviderSchema 1 in 0.39 ms"
  // (methods by time spent, largest first; service names dropped), or "served no calls".
  std::string Summary() const;
  // When the first unary call arrived (the host's connection is up by then), if one did.
  std::optional<std::chrono::steady_clock::time_point> FirstCall() const;

  // An interceptor factory for the server that records every unary call here; `this` must
  // outlive the server.
  std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> Interceptors();

 private:
  struct Tally {
    long calls = 0;
    std::chrono::nanoseconds time{0};
  };
  mutable std::mutex mu_;
  std::map<std::string, Tally, std::less<>> by_method_;
  std::optional<std::chrono::steady_clock::time_point> first_call_;
};

}  // namespace ze5::serve
