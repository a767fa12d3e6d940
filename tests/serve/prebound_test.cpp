// The socket that listens before gRPC's server exists, and its hand-over to gRPC.
#include "framework/serve/prebound.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

#include "framework/serve/plugin_services.h"
#include "framework/serve/stop_signal.h"

namespace ze5::serve {
namespace {

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ze5-prebound-XXXXXX").string();
    path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A client socket connected to `path`, or the connect's errno negated.
int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

bool IsSocket(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

grpc::health::v1::HealthCheckResponse::ServingStatus Check(
    const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest in;
  in.set_service("plugin");
  grpc::health::v1::HealthCheckResponse out;
  grpc::Status status = stub->Check(&call, in, &out);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return out.status();
}

TEST(PreboundSocket, ConnectionMadeBeforeTheServerIsServedByIt) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string path = dir.path + "/plugin";
  auto socket = PreboundSocket::Listen(path);
  ASSERT_TRUE(socket) << socket.error().text();
  EXPECT_FALSE(socket->TakenOver());

  // The host connects as soon as it has read the handshake line: before the server exists.
  int early = Connect(path);
  ASSERT_GE(early, 0) << std::strerror(-early);

  StopSignal stop;
  HealthService health(stop);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(socket->TakenOver());
  // gRPC removes a socket file before it binds; this one had to stay.
  EXPECT_TRUE(IsSocket(path));

  EXPECT_EQ(Check(grpc::CreateInsecureChannelFromFd("early", early)),
            grpc::health::v1::HealthCheckResponse::SERVING);
  EXPECT_EQ(Check(grpc::CreateChannel("unix:" + path, grpc::InsecureChannelCredentials())),
            grpc::health::v1::HealthCheckResponse::SERVING);

  stop.Request();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
}

TEST(PreboundSocket, LeavesOtherPathsAndEndsCleanly) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::string path = dir.path + "/plugin";
  std::string other = dir.path + "/other";
  {
    auto socket = PreboundSocket::Listen(path);
    ASSERT_TRUE(socket) << socket.error().text();
    EXPECT_FALSE(PreboundSocket::Listen(dir.path + "/second")) << "one socket waits at a time";

    // Binds and removals of other paths reach the kernel as usual.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, other.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_TRUE(IsSocket(other));
    ::close(fd);
    EXPECT_EQ(::unlink(other.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(::unlink(other.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    // The waiting socket's file survives an unlink while it waits.
    EXPECT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(IsSocket(path));
  }
  // Never taken over: closed with its owner, so nobody is left waiting on it; its file is the
  // owner's to remove, and an unlink now removes it.
  EXPECT_EQ(Connect(path), -ECONNREFUSED);
  EXPECT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path));

  auto again = PreboundSocket::Listen(path);
  EXPECT_TRUE(again) << "the next socket may wait once the first is gone";
  EXPECT_FALSE(PreboundSocket::Listen(std::string(200, 'x'))) << "no unix socket path that long";
}

}  // namespace
}  // namespace ze5::serve
