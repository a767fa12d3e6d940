// The built provider binary as a host sees it: handshake, mutual TLS, the plug-in services,
// the provider service's answers, shutdown, signals, debug mode and bad input.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "grpc_health.grpc.pb.h"
#include "test_host.h"

namespace ze5::testhost {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::unique_ptr<Plugin> MustStart(LaunchOptions o = {}) {
  auto p = Plugin::Start(std::move(o));
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  return p ? std::move(*p) : nullptr;
}

bool SocketExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A raw connection to the plug-in's unix socket, as anyone on the machine could open it; -1 on
// failure.
int ConnectRaw(const Plugin& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.handshake().address.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Shutdown must end the process fast: the host kills it 2 s after asking. A sanitizer build
// spends seconds in its own exit-time checks (the leak scan), which the measured time then
// includes and which grow with the machine's load: there the budget only asks for an exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kExitBudgetMs = 15000;
#else
constexpr long kExitBudgetMs = 1500;
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void ExpectCleanShutdown(Plugin& p) {
  ASSERT_TRUE(p.Shutdown());
  auto asked = Clock::now();
  auto status = p.Wait(30s);
  ASSERT_TRUE(status) << status.error().text();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_TRUE(status->exited) << "signal " << status->signal << "; the plug-in wrote:\n" << p.Stderr();
  EXPECT_EQ(status->code, 0) << p.Stderr();
  EXPECT_LT(took.count(), kExitBudgetMs) << "exit took " << took.count() << " ms after Shutdown";
  if (p.handshake().network == "unix") {
    EXPECT_FALSE(SocketExists(p.handshake().address));
  }
}

TEST(ServeE2E, MutualTlsHandshakeAndWellFormedAnswers) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  const Handshake& h = p->handshake();
  ASSERT_EQ(h.fields.size(), 6u) << h.line;
  EXPECT_EQ(h.fields[0], "1");
  EXPECT_EQ(h.fields[1], "6");
  EXPECT_EQ(h.network, "unix");
  EXPECT_EQ(fs::path(h.address).parent_path(), fs::path(p->socket_dir()));
  EXPECT_TRUE(SocketExists(h.address));
  EXPECT_EQ(h.fields[4], "grpc");
  EXPECT_GT(h.server_cert.size(), 50u);
  EXPECT_EQ(h.server_cert.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);

  // The certificate the host will pin: a SAN for localhost, both usages.
  std::string der = p->ServerCertDer();
  const unsigned char* d = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &d, static_cast<long>(der.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT);
  X509_free(cert);

  ASSERT_TRUE(p->CheckHealth());
  EXPECT_TRUE(p->CheckHealth(""));  // the server as a whole
  auto unknown = p->CheckHealth("other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "health check: unknown service");

  tfplugin6::GetProviderSchema::Response schema;
  auto ctx = CallContext();
  ASSERT_TRUE(p->Provider().GetProviderSchema(ctx.get(), {}, &schema).ok());
  EXPECT_EQ(schema.diagnostics_size(), 0);
  EXPECT_TRUE(schema.server_capabilities().plan_destroy());
  EXPECT_TRUE(schema.server_capabilities().get_provider_schema_optional());
  EXPECT_TRUE(schema.resource_schemas().contains("ze5_keypair"));
  EXPECT_TRUE(schema.data_source_schemas().contains("ze5_images"));
  const auto& block = schema.provider().block();
  EXPECT_EQ(block.block_types_size(), 0);
  EXPECT_FALSE(block.description().empty());
  struct Want {
    const char* name;
    const char* type;
    bool sensitive;
  } want[] = {
      {"endpoint", "\"string\"", false}, {"factory_endpoint", "\"string\"", false},
      {"api_key", "\"string\"", true},   {"api_secret", "\"string\"", true},
      {"project_id", "\"string\"", false}, {"issuer", "\"string\"", false},
      {"ca_bundle", "\"string\"", false}, {"insecure", "\"bool\"", false},
  };
  ASSERT_EQ(block.attributes_size(), 8);
  for (int i = 0; i < 8; ++i) {
    const auto& a = block.attributes(i);
    EXPECT_EQ(a.name(), want[i].name);
    EXPECT_EQ(a.type(), want[i].type) << a.name();
    EXPECT_TRUE(a.optional()) << a.name();
    EXPECT_FALSE(a.required() || a.computed()) << a.name();
    EXPECT_EQ(a.sensitive(), want[i].sensitive) << a.name();
    EXPECT_EQ(a.description_kind(), tfplugin6::MARKDOWN) << a.name();
    EXPECT_FALSE(a.description().empty()) << a.name();
  }

  tfplugin6::GetMetadata::Response meta;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().GetMetadata(ctx.get(), {}, &meta).ok());
  EXPECT_TRUE(meta.server_capabilities().plan_destroy());
  EXPECT_TRUE(meta.server_capabilities().get_provider_schema_optional());
  EXPECT_EQ(meta.resources_size(), schema.resource_schemas_size());
  EXPECT_EQ(meta.data_sources_size(), schema.data_source_schemas_size());

  // Validate of an empty provider block succeeds; configuring it answers well-formed (what it
  // reports is the provider's business, tested with the provider).
  tfplugin6::ValidateProviderConfig::Response validated;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().ValidateProviderConfig(ctx.get(), {}, &validated).ok());
  EXPECT_EQ(validated.diagnostics_size(), 0);
  tfplugin6::ConfigureProvider::Response configured;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().ConfigureProvider(ctx.get(), {}, &configured).ok());
  tfplugin6::GetResourceIdentitySchemas::Response identities;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().GetResourceIdentitySchemas(ctx.get(), {}, &identities).ok());
  EXPECT_EQ(identities.diagnostics_size() + identities.identity_schemas_size(), 0);
  tfplugin6::StopProvider::Response stopped;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().StopProvider(ctx.get(), {}, &stopped).ok());
  EXPECT_EQ(stopped.error(), "");

  // A type the provider does not serve: a well-formed answer with an error diagnostic naming it.
  tfplugin6::PlanResourceChange::Request plan_in;
  plan_in.set_type_name("ze5_no_such_type");
  tfplugin6::PlanResourceChange::Response plan;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().PlanResourceChange(ctx.get(), plan_in, &plan).ok());
  ASSERT_EQ(plan.diagnostics_size(), 1);
  EXPECT_EQ(plan.diagnostics(0).severity(), tfplugin6::Diagnostic::ERROR);
  EXPECT_NE(plan.diagnostics(0).detail().find("ze5_no_such_type"), std::string::npos);
  EXPECT_NE(plan.diagnostics(0).detail().find("has no resource type"), std::string::npos);

  tfplugin6::ReadDataSource::Request read_in;
  read_in.set_type_name("ze5_no_such_lookup");
  tfplugin6::ReadDataSource::Response read;
  ctx = CallContext();
  ASSERT_TRUE(p->Provider().ReadDataSource(ctx.get(), read_in, &read).ok());
  ASSERT_EQ(read.diagnostics_size(), 1);
  EXPECT_NE(read.diagnostics(0).detail().find("ze5_no_such_lookup"), std::string::npos);

  // A streaming call ends with one event that carries the diagnostic.
  tfplugin6::ListResource::Request list_in;
  list_in.set_type_name("ze5_server");
  ctx = CallContext();
  auto reader = p->Provider().ListResource(ctx.get(), list_in);
  tfplugin6::ListResource::Event event;
  ASSERT_TRUE(reader->Read(&event));
  ASSERT_EQ(event.diagnostic_size(), 1);
  EXPECT_EQ(event.diagnostic(0).severity(), tfplugin6::Diagnostic::ERROR);
  EXPECT_FALSE(reader->Read(&event));
  EXPECT_TRUE(reader->Finish().ok());

  // The stdio stream is served and stays open; shutting down must not wait for it.
  grpc::ClientContext stdio_ctx;
  auto stdio = p->Stdio().StreamStdio(&stdio_ctx, google::protobuf::Empty());
  std::this_thread::sleep_for(100ms);

  ExpectCleanShutdown(*p);
  plugin::StdioData data;
  EXPECT_FALSE(stdio->Read(&data));

  std::string err = p->Stderr();
  EXPECT_NE(err.find("[INFO] plugin: serving"), std::string::npos) << err;
  EXPECT_EQ(err.find("PRIVATE KEY"), std::string::npos);
  // The unary calls above, counted per method for the host's debug log (streams are not).
  EXPECT_NE(err.find("[DEBUG] plugin: served 12 calls in "), std::string::npos) << err;
  for (const char* m : {"Check 3 in ", "GetProviderSchema 1 in ", "PlanResourceChange 1 in ", "Shutdown 1 in "})
    EXPECT_NE(err.find(m), std::string::npos) << m << "\n" << err;
  EXPECT_EQ(err.find("ListResource"), std::string::npos) << err;
  // Where the start went: the line goes out right after the certificate; the TLS context and
  // gRPC's server are made while the host connects, in either order, before the first call.
  // The steps are listed in the order they happened, which on a loaded machine may put the TLS
  // context before the line: their times are what is checked.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(err, line, std::regex(R"(\[DEBUG\] plugin: start-up in ms from the program's start: (.*)\n)")))
      << err;
  std::map<std::string, double> at;
  const std::string listed = line[1];
  const std::regex step(R"(([a-z][a-z ]*[a-z]) ([0-9.]+)(, |$))");
  for (auto it = std::sregex_iterator(listed.begin(), listed.end(), step); it != std::sregex_iterator(); ++it)
    at[(*it)[1]] = std::stod((*it)[2]);
  for (const char* name : {"certificate", "handshake line", "tls ready", "serving", "provider ready", "first call"})
    EXPECT_EQ(at.count(name), 1u) << name << "\n" << err;
  EXPECT_EQ(listed.substr(0, listed.find(' ')), "certificate") << err;
  // The main thread's steps, in its order; the acceptor's TLS context only before the first call.
  EXPECT_LE(at["certificate"], at["handshake line"]) << err;
  EXPECT_LE(at["handshake line"], at["serving"]) << err;
  EXPECT_LE(at["serving"], at["provider ready"]) << err;
  EXPECT_LE(at["tls ready"], at["first call"]) << err;
  EXPECT_LE(at["serving"], at["first call"]) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[DEBUG\] plugin: the server stopped in [0-9]+\.[0-9]{2} ms)")))
      << err;
}

TEST(ServeE2E, RefusesClientsWithoutTheHostsCertificate) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  Identity stranger = NewIdentity();
  struct Case {
    const char* name;
    std::optional<Identity> identity;
  } cases[] = {
      {"another self-signed certificate", stranger},
      {"no client certificate", Identity{}},
  };
  for (const Case& c : cases) {
    auto channel = p->Connect(c.identity);
    auto stub = tfplugin6::Provider::NewStub(channel);
    tfplugin6::GetProviderSchema::Response out;
    auto ctx = CallContext(5s);
    grpc::Status s = stub->GetProviderSchema(ctx.get(), {}, &out);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error_code(), grpc::StatusCode::UNAVAILABLE) << c.name << ": " << s.error_message();
  }
  // The refused connections left the server serving the real host.
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
  // The host's log says why, in OpenSSL's words.
  std::string err = p->Stderr();
  EXPECT_NE(err.find("[WARN] plugin: refused a connection: TLS handshake: "), std::string::npos) << err;
  EXPECT_NE(err.find("peer did not return a certificate"), std::string::npos) << err;
  EXPECT_NE(err.find("(client certificate: "), std::string::npos) << err;
}

// A client that connects and then stalls mid-handshake holds no one up: the host is served
// beside it, and shutting down does not wait for it.
TEST(ServeE2E, AStalledHandshakeBlocksNeitherTheHostNorShutdown) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  std::vector<int> stalled;
  for (const std::string& bytes : {std::string(), std::string("\x16\x03\x01\x02\x00", 5)}) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 5);
    }
    stalled.push_back(fd);
  }
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
  for (int fd : stalled) ::close(fd);
}

// The TLS context is made after the line goes out; when OpenSSL cannot make it (here: its
// configuration asks for a provider that does not exist), the plug-in ends with the reason.
TEST(ServeE2E, ATlsContextOpenSslCannotMakeEndsThePluginWithTheReason) {
  fs::path conf = fs::temp_directory_path() / ("ze5-openssl-" + std::to_string(::getpid()) + ".cnf");
  {
    std::ofstream out(conf);
    out << "config_diagnostics = 1\nopenssl_conf = init\n[init]\nproviders = providers\n"
           "[providers]\nnosuch = nosuch\n[nosuch]\nactivate = 1\n";
  }
  LaunchOptions o;
  o.env["OPENSSL_CONF"] = conf.string();
  auto p = MustStart(o);
  ASSERT_TRUE(p);
  auto status = p->Wait(30s);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->exited && status->code == 1) << p->Stderr();
  EXPECT_NE(p->Stderr().find("make the TLS context: "), std::string::npos) << p->Stderr();
  EXPECT_FALSE(SocketExists(p->handshake().address));
  fs::remove(conf);
}

TEST(ServeE2E, RefusesToStartWithClearErrors) {
  Identity id = NewIdentity();
  std::string broken = id.cert_pem;
  broken.replace(broken.size() / 2, 8, "********");
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    const char* message;
  } cases[] = {
      {"no cookie", {{"TF_PLUGIN_MAGIC_COOKIE", std::nullopt}}, "not meant to be executed directly"},
      {"wrong cookie", {{"TF_PLUGIN_MAGIC_COOKIE", "0123"}}, "magic cookie"},
      {"protocol 5 only", {{"PLUGIN_PROTOCOL_VERSIONS", "5"}}, "serves protocol 6 only"},
      {"protocols 4 and 5", {{"PLUGIN_PROTOCOL_VERSIONS", "4,5"}}, "serves protocol 6 only"},
      {"client cert garbage", {{"PLUGIN_CLIENT_CERT", "garbage"}}, "PLUGIN_CLIENT_CERT"},
      {"client cert damaged", {{"PLUGIN_CLIENT_CERT", broken}}, "PLUGIN_CLIENT_CERT"},
      {"client cert is a key", {{"PLUGIN_CLIENT_CERT", id.key_pem}}, "PLUGIN_CLIENT_CERT"},
      // Every block counts, not only the first.
      {"second client cert damaged", {{"PLUGIN_CLIENT_CERT", id.cert_pem + broken}},
       "PLUGIN_CLIENT_CERT is not a usable certificate: its PEM block 2 "},
      {"client cert then a key", {{"PLUGIN_CLIENT_CERT", id.cert_pem + id.key_pem}},
       "its PEM block 2 is a "},
  };
  const std::regex fatal(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+)");
  for (const Case& c : cases) {
    std::string dir = (fs::temp_directory_path() / ("ze5-refuse-" + std::to_string(::getpid())))
                          .string();
    fs::create_directories(dir);
    LaunchOptions o;
    o.env = c.env;
    o.env["PLUGIN_UNIX_SOCKET_DIR"] = dir;
    auto f = RunToExit(o);
    ASSERT_TRUE(f) << c.name << ": " << f.error().text();
    EXPECT_TRUE(f->status.exited) << c.name;
    EXPECT_EQ(f->status.code, 1) << c.name;
    EXPECT_EQ(f->out, "") << c.name;  // never a handshake line
    EXPECT_NE(f->err.find(c.message), std::string::npos) << c.name << ": " << f->err;
    EXPECT_TRUE(std::regex_search(f->err, fatal)) << c.name << ": " << f->err;
    EXPECT_TRUE(fs::is_empty(dir)) << c.name << ": a socket was left behind";
    fs::remove_all(dir);
  }
}

TEST(ServeE2E, NegotiatesProtocolSixFromAnyOffer) {
  for (std::optional<std::string> offer :
       {std::optional<std::string>("6"), std::optional<std::string>("6,5"),
        std::optional<std::string>(" 5 , 6 "), std::optional<std::string>()}) {
    LaunchOptions o;
    o.env["PLUGIN_PROTOCOL_VERSIONS"] = offer;
    auto p = MustStart(o);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->handshake().fields.at(1), "6") << offer.value_or("<unset>");
    ExpectCleanShutdown(*p);
  }
}

// A host with TLS turned off sends no certificate: plaintext, an empty sixth field.
TEST(ServeE2E, ServesPlaintextWhenTheHostSendsNoCertificate) {
  LaunchOptions o;
  o.auto_mtls = false;
  auto p = MustStart(o);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->handshake().fields.size(), 6u) << p->handshake().line;
  EXPECT_EQ(p->handshake().server_cert, "");
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

TEST(ServeE2E, FlagsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"-h"}, 0, "start the provider in debug mode ("},
      {{"--help"}, 0, "-debug"},
      {{"-verbose"}, 2, "flag provided but not defined: -verbose"},
      {{"-debug=maybe"}, 2, "invalid boolean value"},
  };
  for (const Case& c : cases) {
    LaunchOptions o;
    o.args = c.args;
    auto f = RunToExit(o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status.code, c.code) << c.args[0];
    EXPECT_EQ(f->out, "") << c.args[0];
    EXPECT_NE(f->err.find(c.message), std::string::npos) << c.args[0] << ": " << f->err;
  }
}

TEST(ServeE2E, TerminationRemovesSocketAndInterruptIsIgnored) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  std::string socket = p->handshake().address;
  // Ctrl-C reaches the whole process group; the host stops plug-ins itself.
  p->Signal(SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(p->Running());
  EXPECT_TRUE(p->CheckHealth());

  p->Signal(SIGTERM);
  auto status = p->Wait(10s);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(SocketExists(socket));
}

TEST(ServeE2E, DebugModePrintsReattachInstructionsAndServesPlaintext) {
  LaunchOptions o;
  o.args = {"-debug"};
  o.auto_mtls = false;
  o.env["TF_PLUGIN_MAGIC_COOKIE"] = std::nullopt;  // no host involved
  auto p = MustStart(o);
  ASSERT_TRUE(p);

  auto all = nlohmann::json::parse(p->reattach_json());
  ASSERT_EQ(all.size(), 1u);
  std::string address = all.begin().key();
  EXPECT_TRUE(address.ends_with("/Velquara/ze5")) << address;
  const auto& c = all.begin().value();
  EXPECT_EQ(c.at("Protocol"), "grpc");
  EXPECT_EQ(c.at("ProtocolVersion"), 6);
  EXPECT_EQ(c.at("Pid"), p->pid());
  EXPECT_EQ(c.at("Addr").at("Network"), "unix");
  std::string socket = c.at("Addr").at("String");
  EXPECT_TRUE(SocketExists(socket));

  EXPECT_EQ(p->handshake().address, socket);
  EXPECT_EQ(p->handshake().server_cert, "");
  tfplugin6::GetProviderSchema::Response schema;
  auto ctx = CallContext();
  ASSERT_TRUE(p->Provider().GetProviderSchema(ctx.get(), {}, &schema).ok());
  EXPECT_EQ(schema.provider().block().attributes_size(), 8);

  // Serves until interrupted; then it ends cleanly.
  p->Signal(SIGINT);
  auto status = p->Wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited) << "signal " << status->signal << "; the plug-in wrote:\n" << p->Stderr();
  EXPECT_EQ(status->code, 0) << p->Stderr();
  EXPECT_FALSE(SocketExists(socket));
}

TEST(ServeE2E, FallsBackToLoopbackTcpWhenNoSocketPathFits) {
  // A unix socket path is limited to 107 bytes.
  fs::path dir = fs::temp_directory_path() /
                 ("ze5-long-" + std::to_string(::getpid()) + "-" + std::string(110, 'd'));
  fs::create_directories(dir);
  LaunchOptions o;
  o.env["PLUGIN_UNIX_SOCKET_DIR"] = dir.string();
  auto p = MustStart(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->handshake().network, "tcp");
  std::string addr = p->handshake().address;
  ASSERT_TRUE(addr.starts_with("127.0.0.1:")) << addr;
  int port = std::stoi(addr.substr(10));
  EXPECT_GE(port, 10000);
  EXPECT_LE(port, 25000);
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
  fs::remove_all(dir);
}

TEST(ServeE2E, AcceptsMessagesFarAboveFourMebibytes) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  tfplugin6::ValidateProviderConfig::Request big;
  big.mutable_config()->set_msgpack(std::string(16 << 20, '\xc0'));
  tfplugin6::ValidateProviderConfig::Response out;
  auto ctx = CallContext();
  grpc::Status s = p->Provider().ValidateProviderConfig(ctx.get(), big, &out);
  EXPECT_TRUE(s.ok()) << s.error_message();
  ExpectCleanShutdown(*p);
}

// Raw bytes that are no TLS or HTTP/2 at all, and a host that hangs up in the middle of
// calls: the plug-in keeps serving and shuts down as fast as ever.
TEST(ServeE2E, SurvivesGarbageAndHostsHangingUp) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  const std::string payloads[] = {
      std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a cut-off ClientHello
      std::string(64 << 10, '\xff'),
      std::string(),  // connect and hang up at once
  };
  for (const std::string& bytes : payloads) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
      [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  // Calls abandoned midway: a stream the host cancels, and a large request whose deadline
  // passes while it is still being sent.
  {
    auto channel = p->Connect();
    auto stdio = plugin::GRPCStdio::NewStub(channel);
    grpc::ClientContext ctx;
    auto stream = stdio->StreamStdio(&ctx, google::protobuf::Empty());
    std::this_thread::sleep_for(100ms);
    ctx.TryCancel();
    plugin::StdioData data;
    EXPECT_FALSE(stream->Read(&data));
  }
  {
    auto channel = p->Connect();
    auto stub = tfplugin6::Provider::NewStub(channel);
    tfplugin6::ValidateProviderConfig::Request big;
    big.mutable_config()->set_msgpack(std::string(64 << 20, '\x01'));
    tfplugin6::ValidateProviderConfig::Response out;
    auto ctx = CallContext(5ms);
    EXPECT_FALSE(stub->ValidateProviderConfig(ctx.get(), big, &out).ok());
  }

  EXPECT_TRUE(p->Running());
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

// A figure of the plug-in's /proc/<pid>/status ("VmRSS", in kB; "Threads"); -1 when unreadable.
long ProcStatus(const Plugin& p, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(p.pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The host's calls on a connection of their own: the health check and the schema.
Status AnswersOnANewConnection(const Plugin& p, std::chrono::milliseconds within) {
  auto channel = p.Connect();
  auto stub = tfplugin6::Provider::NewStub(channel);
  tfplugin6::GetProviderSchema::Response schema;
  auto ctx = CallContext(within);
  ctx->set_wait_for_ready(true);
  grpc::Status s = stub->GetProviderSchema(ctx.get(), {}, &schema);
  if (!s.ok()) return Fail("GetProviderSchema: " + s.error_message());
  if (!schema.resource_schemas().contains("ze5_keypair")) return Fail("the schema lacks ze5_keypair");
  return {};
}

// Connections opened and closed as fast as the backlog takes them, nothing sent: the plug-in
// goes on serving, soon, its memory bounded, and its log a few lines long.
TEST(ServeE2E, AStormOfConnectAndCloseLeavesThePluginServing) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  long rss_before = ProcStatus(*p, "VmRSS");
  auto started = Clock::now();
  for (int i = 0; i < 40'000; ++i) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0) << "connection " << i << " failed: " << std::strerror(errno);
    ::close(fd);
  }
  auto ended = Clock::now();
  ASSERT_TRUE(p->Running()) << p->Stderr();
  // Within 15 s of the storm's end: the health check and the schema, the latter on a new
  // connection as a host's would be.
  Status health = p->CheckHealth();
  Status answered = AnswersOnANewConnection(*p, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    ended + 15s - Clock::now()));
  EXPECT_TRUE(health) << health.error().text();
  EXPECT_TRUE(answered) << answered.error().text();
  EXPECT_LT(Clock::now() - ended, 15s);
  long rss_after = ProcStatus(*p, "VmRSS");
  EXPECT_LT(rss_after - rss_before, 256 * 1024) << rss_before << " kB before, " << rss_after << " kB after";
  ExpectCleanShutdown(*p);

  std::string err = p->Stderr();
  long refusals = 0;
  for (size_t at = err.find("[WARN] plugin: refused "); at != std::string::npos;
       at = err.find("[WARN] plugin: refused ", at + 1)) {
    ++refusals;
  }
  long storm_s = std::chrono::duration_cast<std::chrono::seconds>(ended - started).count();
  EXPECT_LE(refusals, 5 + storm_s + 2) << err.substr(0, 4000);
}

// Connections that never speak hold no thread and no one up: the host is served beside them,
// and the plug-in's threads are back where they were once they close.
TEST(ServeE2E, ServesTheHostBesideFiveHundredSilentConnections) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  std::this_thread::sleep_for(300ms);
  long threads_before = ProcStatus(*p, "Threads");
  std::vector<int> silent;
  for (int i = 0; i < 500; ++i) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  auto asked = Clock::now();
  Status answered = AnswersOnANewConnection(*p, 2s);
  EXPECT_TRUE(answered) << answered.error().text();
  EXPECT_LT(Clock::now() - asked, 2s);
  for (int fd : silent) ::close(fd);
  auto closed = Clock::now();
  long threads = ProcStatus(*p, "Threads");
  while (threads > threads_before && Clock::now() - closed < 5s) {
    std::this_thread::sleep_for(50ms);
    threads = ProcStatus(*p, "Threads");
  }
  EXPECT_LE(threads, threads_before);
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

TEST(ServeE2E, ShutdownWithTwoHundredConnectionsHeldExitsAtOnce) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0) << i;
    // Every other one stops in the middle of its ClientHello.
    if (i % 2 == 1) {
      ASSERT_EQ(::send(fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
    }
    held.push_back(fd);
  }
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
  for (int fd : held) ::close(fd);
}

long OpenDescriptors(const Plugin& p) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(p.pid()) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

// The plug-in's own threads: those gRPC has not named (its pools, which grow and shrink as they
// like, have names of their own), which keep the process's name.
long OwnThreads(const Plugin& p) {
  const std::string task = "/proc/" + std::to_string(p.pid()) + "/task";
  std::ifstream main_comm(task + "/" + std::to_string(p.pid()) + "/comm");
  std::string own;
  std::getline(main_comm, own);
  long n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(task, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == own;
  }
  return ec ? -1 : n;
}

// Waits up to `within` for the plug-in's own threads and its descriptors to be back at
// `threads` and `fds`; what it saw last.
std::pair<long, long> BackTo(const Plugin& p, long threads, long fds, std::chrono::milliseconds within) {
  auto until = Clock::now() + within;
  std::pair<long, long> seen;
  do {
    seen = {OwnThreads(p), OpenDescriptors(p)};
    if (seen.first <= threads && seen.second <= fds) break;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < until);
  return seen;
}

// Many hosts' worth of full handshakes at once, each followed by a health check: every one is
// answered, and afterwards the plug-in holds the threads (its own, beside gRPC's pools) and
// descriptors it held before.
TEST(ServeE2E, ManyParallelHandshakesAreEachAnsweredAndLeaveNothingBehind) {
  constexpr int kRounds = kSanitized ? 8 : 40;
  constexpr int kClients = 64;
  auto p = MustStart();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  // A first connection of its own, closed: its relay thread has come and gone.
  { ASSERT_TRUE(AnswersOnANewConnection(*p, 10s)); }
  std::this_thread::sleep_for(500ms);
  long threads_before = OwnThreads(*p);
  long all_threads_before = ProcStatus(*p, "Threads");
  long fds_before = OpenDescriptors(*p);
  std::atomic<int> unanswered{0};
  std::mutex mu;
  std::string first_error;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto stub = grpc::health::v1::Health::NewStub(p->Connect());
        grpc::health::v1::HealthCheckRequest req;
        req.set_service("plugin");
        grpc::health::v1::HealthCheckResponse resp;
        auto ctx = CallContext(30s);
        ctx->set_wait_for_ready(true);
        grpc::Status s = stub->Check(ctx.get(), req, &resp);
        if (!s.ok() || resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
          ++unanswered;
          std::lock_guard lock(mu);
          if (first_error.empty()) first_error = s.error_message();
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(unanswered.load(), 0) << "of " << kClients * kRounds << "; first: " << first_error;
  auto [threads, fds] = BackTo(*p, threads_before, fds_before, 10s);
  EXPECT_LE(threads, threads_before);
  EXPECT_LE(fds, fds_before);
  std::printf("%d handshakes: own threads %ld -> %ld (all %ld -> %ld), descriptors %ld -> %ld\n",
              kClients * kRounds, threads_before, threads, all_threads_before,
              ProcStatus(*p, "Threads"), fds_before, fds);
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

// Started with the soft limit on descriptors far below the hard one, as a login shell often
// starts the host: the plug-in raises its own, and serves the host beside more silent
// connections than the soft limit it was given.
TEST(ServeE2E, RaisesTheSoftDescriptorLimitAndServesBesideMoreConnectionsThanItAllowed) {
  constexpr rlim_t kSoft = 256;
  constexpr int kSilent = 400;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048 || saved.rlim_cur < 1024) {
    GTEST_SKIP() << "needs a hard limit of 2048 descriptors and a soft one of 1024 here";
  }
  rlimit low = saved;
  low.rlim_cur = kSoft;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto p = MustStart();  // inherits the low soft limit
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(OpenDescriptors(*p), static_cast<long>(kSoft));
  Status answered = AnswersOnANewConnection(*p, 5s);
  EXPECT_TRUE(answered) << answered.error().text();
  for (int fd : silent) ::close(fd);
  std::ifstream limits("/proc/" + std::to_string(p->pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  long soft = 0, hard = 0;
  fields >> soft >> hard;
  EXPECT_EQ(soft, static_cast<long>(saved.rlim_max)) << line;
  EXPECT_EQ(hard, static_cast<long>(saved.rlim_max)) << line;
  ExpectCleanShutdown(*p);
}

// CPU time the plug-in has used, in clock ticks.
long CpuTicks(const Plugin& p) {
  std::ifstream stat("/proc/" + std::to_string(p.pid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Open stdio streams cost no CPU while they wait, and each ends as soon as its host cancels it.
TEST(ServeE2E, OpenStdioStreamsWaitWithoutCpuAndEndWhenCancelled) {
  constexpr int kStreams = kSanitized ? 30 : 100;
  auto p = MustStart();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  long threads_before = ProcStatus(*p, "Threads");
  auto channel = p->Connect();
  auto stdio = plugin::GRPCStdio::NewStub(channel);
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::vector<std::unique_ptr<grpc::ClientReader<plugin::StdioData>>> streams;
  for (int i = 0; i < kStreams; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    streams.push_back(stdio->StreamStdio(contexts.back().get(), google::protobuf::Empty()));
  }
  // Every stream is with its handler: one server thread each.
  auto until = Clock::now() + 30s;
  while (ProcStatus(*p, "Threads") < threads_before + kStreams && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(ProcStatus(*p, "Threads"), threads_before + kStreams);
  std::this_thread::sleep_for(200ms);
  long ticks = CpuTicks(*p);
  std::this_thread::sleep_for(2s);
  long used = CpuTicks(*p) - ticks;
  // Looking at each stream every 50 ms cost about 15 % of a core (31 ticks in 2 s); a look a
  // second, a few ticks on a loaded machine.
  EXPECT_LE(used, kSanitized ? 20 : 10) << "CPU ticks in 2 s with " << kStreams << " streams open";
  for (auto& ctx : contexts) ctx->TryCancel();
  plugin::StdioData data;
  for (auto& stream : streams) EXPECT_FALSE(stream->Read(&data));
  // Their handlers have returned: the server's threads are back to what gRPC keeps.
  until = Clock::now() + 5s;
  while (ProcStatus(*p, "Threads") > threads_before + 2 && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(ProcStatus(*p, "Threads"), threads_before + 2);
  streams.clear();
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

// Connections stopped in the middle of their ClientHello hold little memory, and what they held
// is given back once they close.
TEST(ServeE2E, StalledHandshakesHoldLittleMemory) {
  constexpr int kStalled = 2000;
  auto p = MustStart();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->CheckHealth());
  std::this_thread::sleep_for(200ms);
  long before = ProcStatus(*p, "VmRSS");
  std::vector<int> stalled;
  for (int i = 0; i < kStalled; ++i) {
    int fd = ConnectRaw(*p);
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p->CheckHealth());
  long held = ProcStatus(*p, "VmRSS");
  for (int fd : stalled) ::close(fd);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(p->CheckHealth());
  long after = ProcStatus(*p, "VmRSS");
  std::printf("RSS with %d stalled handshakes: %ld kB before, %ld kB held, %ld kB after\n",
              kStalled, before, held, after);
  // A TLS session each held about 45 kB, and most of it stayed after they closed. (A
  // sanitizer's shadow memory grows with what the process touches.)
  long bound = kStalled * (kSanitized ? 8L : 2L);
  EXPECT_LT(held - before, bound) << "kB";
  EXPECT_LT(after - before, bound) << "kB";
  ExpectCleanShutdown(*p);
}

// A TLS 1.3 client of our own on the plug-in's socket, presenting the host's certificate and
// pinning the plug-in's, as the host does; it reads until the server's first HTTP/2 bytes, by
// which time every session ticket the server issues has arrived.
struct TlsSession {
  bool handshake = false;
  std::string version;
  std::string alpn;
  int tickets = 0;
  std::string error;
};

int CountTicket(SSL* ssl, SSL_SESSION*) {
  ++*static_cast<int*>(SSL_get_app_data(ssl));
  return 0;  // not kept: the session is freed by OpenSSL
}

TlsSession RawTlsSession(const Plugin& p) {
  TlsSession out;
  auto pem = [](const std::string& text) {
    return std::unique_ptr<BIO, decltype(&BIO_free)>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  };
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  X509* own = PEM_read_bio_X509(pem(p.identity().cert_pem).get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(pem(p.identity().key_pem).get(), nullptr, nullptr, nullptr);
  X509* server = PEM_read_bio_X509(pem(p.ServerCertPem()).get(), nullptr, nullptr, nullptr);
  bool ready = ctx && own && key && server && SSL_CTX_use_certificate(ctx.get(), own) == 1 &&
               SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 &&
               X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), server) == 1 &&
               SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION) == 1;
  X509_free(own);
  EVP_PKEY_free(key);
  X509_free(server);
  if (!ready) {
    out.error = "client set-up failed";
    return out;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), CountTicket);

  int fd = ConnectRaw(p);
  if (fd < 0) {
    out.error = "connect failed";
    return out;
  }
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  SSL_set_app_data(ssl.get(), &out.tickets);
  SSL_set1_host(ssl.get(), "localhost");
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_set_alpn_protos(ssl.get(), kH2, sizeof kH2);
  // The HTTP/2 client preface, so that the server answers with its SETTINGS.
  static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\4\0\0\0\0\0";
  char buf[256];
  if (SSL_connect(ssl.get()) == 1 &&
      SSL_write(ssl.get(), kPreface, sizeof kPreface - 1) == static_cast<int>(sizeof kPreface - 1) &&
      SSL_read(ssl.get(), buf, sizeof buf) > 0) {
    out.handshake = true;
    out.version = SSL_get_version(ssl.get());
    const unsigned char* proto = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(ssl.get(), &proto, &len);
    out.alpn.assign(reinterpret_cast<const char*>(proto), len);
  } else {
    out.error = "TLS session failed: " + std::to_string(ERR_get_error());
  }
  SSL_shutdown(ssl.get());
  ::close(fd);
  return out;
}

// The host never resumes a session (each start brings new certificates), so the plug-in sends
// no session tickets: issuing them cost every first handshake about a millisecond.
TEST(ServeE2E, IssuesNoSessionTickets) {
  auto p = MustStart();
  ASSERT_TRUE(p);
  TlsSession s = RawTlsSession(*p);
  ASSERT_TRUE(s.handshake) << s.error;
  EXPECT_EQ(s.version, "TLSv1.3");
  EXPECT_EQ(s.alpn, "h2");
  EXPECT_EQ(s.tickets, 0);
  EXPECT_TRUE(p->CheckHealth());
  ExpectCleanShutdown(*p);
}

}  // namespace
}  // namespace ze5::testhost
