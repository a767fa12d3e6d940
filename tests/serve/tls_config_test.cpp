// The plug-in's OpenSSL set-up: no session tickets, unless OpenSSL's own configuration file
// has TLS settings, which then hold. OpenSSL reads its configuration once per process, so
// every case runs in a process of its own.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/serve/tls_config.h"

namespace ze5::serve {
namespace {

std::string ConfigFile(const std::string& name, const char* text) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("ze5-tls-config-" + std::to_string(::getpid()) + "-" + name))
                         .string();
  if (text != nullptr) std::ofstream(path) << text;
  return path;
}

// Exits with 0 when a new TLS context issues `want` tickets, else with 10 + what it issues.
[[noreturn]] void ExitWithTickets(size_t want) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  size_t n = ctx ? SSL_CTX_get_num_tickets(ctx) : 99;
  std::exit(n == want ? 0 : 10 + static_cast<int>(n));
}

TEST(TlsConfig, NoTicketsUnlessOpenSslsConfigurationSetsTls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* file;  // nullptr: no such file
    size_t tickets;
  } cases[] = {
      {"no-file", nullptr, 0},
      {"no-tls", "openssl_conf = init\n[init]\n", 0},
      {"tls-tickets",
       "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
       "[tls]\nNumTickets = 3\n",
       3},
      // TLS settings that say nothing of tickets: OpenSSL's default of two stays.
      {"tls-other",
       "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
       "[tls]\nMinProtocol = TLSv1.2\n",
       2},
  };
  for (const Case& c : cases) {
    std::string path = ConfigFile(c.name, c.file);
    EXPECT_EXIT(
        {
          ::setenv("OPENSSL_CONF", path.c_str(), 1);
          ConfigureOpenSsl();
          ConfigureOpenSsl();  // once only
          ExitWithTickets(c.tickets);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace ze5::serve
