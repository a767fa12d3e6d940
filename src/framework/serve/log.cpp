#include "framework/serve/log.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace ze5::serve {
namespace {

// One write(2) per line, so lines from gRPC's threads never interleave with ours.
void WriteLine(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 2);
  line.append(prefix).append(message);
  // A message with its own line breaks would be split by the host into lines of
  // DEBUG level; keep each message on one line.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;  // stderr gone: nothing useful left to do
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void LogDebug(std::string_view message) { WriteLine("[DEBUG] ", message); }
void LogInfo(std::string_view message) { WriteLine("[INFO] ", message); }
void LogWarn(std::string_view message) { WriteLine("[WARN] ", message); }
void LogError(std::string_view message) { WriteLine("[ERROR] ", message); }

std::string FatalLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(stamp) + std::string(message);
}

void LogFatal(std::string_view message) { WriteLine("", FatalLine(message)); }

}  // namespace ze5::serve
