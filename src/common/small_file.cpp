#include "common/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/text.h"

namespace ze5 {
namespace {

std::string Why(int err) {
  std::string why = std::strerror(err);
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return why;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A size as "4 MiB", "512 KiB" or "1000 bytes", for texts that state a bound.
std::string SizeInText(std::size_t bytes) {
  if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string PathInText(std::string_view path) {
  const bool plain = path.size() <= kQuotePrefixBytes &&
                     std::none_of(path.begin(), path.end(), [](char c) {
                       const auto b = static_cast<unsigned char>(c);
                       return b < 0x20 || b == 0x7F;
                     });
  return plain ? std::string(path) : QuoteBounded(path);
}

Result<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  const std::string shown = PathInText(path);
  // The C path would end at the NUL and name another file.
  if (path.find('\0') != std::string::npos) return Fail("open " + shown + ": the path holds a NUL byte");
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, and a device
  // could wait for carrier; the kind is checked before anything is read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return Fail("open " + shown + ": " + Why(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Fail("stat " + shown + ": " + Why(errno));
  if (!S_ISREG(st.st_mode)) return Fail("read " + shown + ": " + KindOf(st.st_mode) + ", not a regular file");
  const std::string limit = "larger than the limit of " + SizeInText(max_bytes);
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return Fail("read " + shown + ": " + std::to_string(st.st_size) + " bytes, " + limit);
  }

  // The size is a hint only (files under /proc say 0, a file may grow while read): the bound
  // holds for what is actually read.
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const std::size_t room = max_bytes - out.size() + 1;  // one more byte tells "too large"
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("read " + shown + ": " + Why(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return Fail("read " + shown + ": " + limit);
  }
  return out;
}

}  // namespace ze5
