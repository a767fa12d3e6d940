// A loopback listener that takes connections and drops them: after reading what the client
// sent first, it either closes normally (the client sees the stream end) or resets.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace ze5::fakes {

class Dropper {
 public:
  enum class Mode { Close, Reset };
  explicit Dropper(Mode mode);
  ~Dropper();
  Dropper(const Dropper&) = delete;
  Dropper& operator=(const Dropper&) = delete;

  int Port() const { return port_; }
  std::string URL(const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  int Accepted() const { return accepted_.load(); }

 private:
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace ze5::fakes
