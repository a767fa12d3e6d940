/*
 * Builds the platform client from its configuration. New checks the required fields, settles the
 * issuer and factory addresses and applies the https rule before it reads a certificate bundle. It
 * then creates one curl transport, a token source that fetches over it, and an authenticating
 * transport that combines the two. The client's own requests and the generated SDK client both use
 * that authenticating transport. Configuration errors are returned before the Client object is
 * created, so a caller never gets one that is half filled.
 */
#include "client/client.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "client/url.h"
#include "common/small_file.h"
#include "common/text.h"
#include "http/curl_transport.h"
#include "sdk/runtime/client.h"

namespace ze5::client {

namespace {

// Bounds token requests on their own; Config::Timeout does not change it.
constexpr auto kTokenTimeout = std::chrono::seconds(30);
constexpr auto kDefaultTimeout = std::chrono::seconds(60);
// A certificate bundle is a few hundred KiB (the whole public root set is about 200 KiB); the
// bound keeps a path naming a device or a huge file from growing the process.
constexpr std::size_t kMaxCABundleBytes = 4u << 20;

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Every certificate block of the PEM text that parses, as PEM again; the count of them.
std::pair<std::string, int> UsableCertificates(const std::string& pem) {
  // The BIO reads the text in place without copying it, so pem has to outlive bio.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::string out;
  int count = 0;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // Each successful read allocates name, header and data, which are released at the end of the
    // pass. Any other result ends the scan, and the certificates collected so far are kept.
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    // Other kinds of block, such as private keys, and blocks with PEM header lines are passed
    // over.
    if (std::strcmp(name, "CERTIFICATE") == 0 && header[0] == '\0') {
      // d2i_X509 moves the pointer it is given, so it gets a copy; data must keep the start of the
      // buffer for OPENSSL_free.
      const unsigned char* p = data;
      if (X509* cert = d2i_X509(nullptr, &p, len)) {
        BIO* w = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(w, cert);
        char* text = nullptr;
        long n = BIO_get_mem_data(w, &text);
        // text points into the buffer owned by w, so the bytes are copied out before w is freed.
        out.append(text, static_cast<std::size_t>(n));
        BIO_free(w);
        X509_free(cert);
        ++count;
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  return {out, count};
}

// Secrets and bearer tokens must not travel in clear: only https, except to this machine.
Status RequireTLS(const char* what, const std::string& url) {
  // A URL that does not parse leaves p empty and falls through to the refusal.
  auto p = ParseAbsoluteURL(url);
  if (p && p->scheme == "https") return {};
  if (p && p->scheme == "http" && IsLoopbackHost(p->Hostname())) return {};
  return Fail(std::string(what) + " " + Quote(url) + " must be an https URL (plain http is allowed only for a loopback host)");
}

std::chrono::milliseconds ToMillis(std::chrono::nanoseconds d) {
  // Rounding up keeps a tiny positive timeout from turning into 0: 0.2 ms becomes 1 ms, and 1.2 ms
  // becomes 2 ms.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return ms;
}

}  // namespace

std::string derivePeer(std::string_view endpoint, std::string_view prefix) {
  auto p = ParseAbsoluteURL(TrimTrailingSlashes(std::string(endpoint)));
  if (!p) return "";
  const std::string hostname = p->Hostname();
  if (!hostname.starts_with("api.")) return "";
  // Dropping four characters removes "api.": the host "api.x.test" with the prefix "factory."
  // becomes "factory.x.test". Scheme and port are kept, any path is not.
  std::string out = p->scheme + "://" + std::string(prefix) + hostname.substr(4);
  if (const std::string port = p->Port(); !port.empty()) out += ":" + port;
  return out;
}

namespace {

// The SDK rides on the authenticated API client: no default headers, debug output off, one
// server entry (the API base), no per-operation servers.
std::shared_ptr<ze5api::Configuration> sdkConfiguration(const std::string& base, const std::string& userAgent,
                                                         const http::Client& api) {
  auto cfg = ze5api::NewConfiguration();
  cfg->DefaultHeader.clear();
  cfg->UserAgent = userAgent;
  cfg->Debug = false;
  cfg->Servers = ze5api::ServerConfigurations{ze5api::ServerConfiguration{base, "", {}}};
  cfg->OperationServers.clear();
  cfg->HTTPClient = std::make_shared<http::Client>(api);
  return cfg;
}

}  // namespace

Result<std::shared_ptr<Client>> New(Config config) { return New(std::move(config), Timing::Real()); }

Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing) {
  if (config.Endpoint.empty()) return Fail("endpoint is required");
  if (config.APIKey.empty() || config.APISecret.empty()) return Fail("api_key and api_secret are required");
  // A configured issuer wins over the derived one. Without either, construction fails, because the
  // token source needs an issuer.
  std::string issuer = config.Issuer.empty() ? derivePeer(config.Endpoint, "zitadel.") : config.Issuer;
  if (issuer.empty()) {
    return Fail("issuer could not be derived from endpoint " + Quote(config.Endpoint) +
                " (no \"api.\" host prefix) \u2014 set the issuer attribute");
  }
  issuer = TrimTrailingSlashes(issuer);
  // Unlike the issuer, a factory address that cannot be derived is no error here: it stays empty
  // and skips the https check.
  std::string factory = config.FactoryEndpoint.empty() ? derivePeer(config.Endpoint, "factory.")
                                                        : TrimTrailingSlashes(config.FactoryEndpoint);
  if (auto s = RequireTLS("endpoint", config.Endpoint); !s) return Fail(s.error());
  if (auto s = RequireTLS("issuer", issuer); !s) return Fail(s.error());
  if (!factory.empty()) {
    if (auto s = RequireTLS("factory endpoint", factory); !s) return Fail(s.error());
  }

  // The system pool stays in use (the transport's CA directory); the bundle is added to it.
  std::string extra_pem;
  if (!config.CABundle.empty()) {
    std::string pem = config.CABundle;
    // A value without a PEM marker is taken as the path of a file; one with it is used as the
    // bundle itself.
    if (pem.find("-----BEGIN") == std::string::npos) {
      auto content = ReadSmallFile(config.CABundle, kMaxCABundleBytes);
      if (!content) {
        return Fail(Err::Wrap("read CA bundle " + PathInText(config.CABundle) + ": " + content.error().text(),
                              content.error()));
      }
      pem = std::move(*content);
    }
    auto [usable, count] = UsableCertificates(pem);
    // A bundle without a single parsable certificate is an error, while a mixed one goes on with
    // those that parsed.
    if (count == 0) return Fail("ca_bundle carries no usable PEM certificates");
    extra_pem = std::move(usable);
  }

  http::TlsOptions tls;
  tls.ca_pem = std::move(extra_pem);
  tls.insecure = config.Insecure;
  auto transport = std::make_shared<http::CurlTransport>(std::move(tls));

  // Token requests use the plain transport; through authTransport they would need the very token
  // they are meant to fetch.
  http::Client token_http(transport, kTokenTimeout);
  const std::string project =
      config.ZitadelProjectID.empty() ? std::string(kDefaultZitadelProjectID) : config.ZitadelProjectID;
  std::string scope = "openid urn:zitadel:iam:org:project:roles urn:zitadel:iam:org:project:id:" + project + ":aud";
  auto tokens = std::make_shared<tokenSource>(std::move(token_http), issuer, config.APIKey, config.APISecret,
                                              std::move(scope), timing);
  auto auth = std::make_shared<authTransport>(transport, tokens, config.ProjectID, config.UserAgent);
  const auto timeout = config.Timeout.count() > 0 ? ToMillis(config.Timeout) : std::chrono::milliseconds(kDefaultTimeout);

  // The constructor is private and only New is a friend, so std::make_shared could not call it.
  auto c = std::shared_ptr<Client>(new Client());
  c->http_ = http::Client(auth, timeout);
  c->base_ = TrimTrailingSlashes(config.Endpoint);
  c->factory_ = std::move(factory);
  c->projectID_ = config.ProjectID;
  c->tokens_ = std::move(tokens);
  c->timing_ = std::move(timing);
  // http_ and base_ must be set before this line, since the SDK configuration is built from them.
  c->sdk_ = ze5api::NewAPIClient(sdkConfiguration(c->base_, config.UserAgent, c->http_));
  // config is moved last because the lines above still read its fields.
  c->cfg_ = std::move(config);
  return c;
}

}  // namespace ze5::client
