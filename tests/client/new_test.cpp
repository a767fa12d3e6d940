/*
 * Checks what New makes of a Config: which settings it refuses and with what text, which base URLs
 * it derives, and which certificates the resulting client accepts. Refusals are compared word for
 * word, since the texts tell users which setting to change. The derivation tests need no server,
 * while the certificate test sends real requests to the fake platform, because New succeeds there
 * in every row and a wrong CA shows only when the client connects.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "helpers.h"

namespace ze5::client {
namespace {

using testing::ConfigFor;
using testing::MustNew;

TEST(DerivePeer, ReplacesTheApiPrefixAndKeepsSchemeAndPort) {
  struct Case {
    std::string endpoint, want;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com", "https://zitadel.example.com"},
      {"https://api.example.com:8443/base/path/", "https://zitadel.example.com:8443"},
      {"https://user:pw@api.example.com/?q=1#f", "https://zitadel.example.com"},
      {"https://api.example.com///", "https://zitadel.example.com"},
      {"https://API.example.com", ""},  // the prefix is compared exactly
      {"https://example.com", ""},
      {"https://[::1]:8443", ""},
      {"https://[api.x]:8443", "https://zitadel.x:8443"},  // brackets go before the test
      {"api.example.com", ""},                              // no scheme: no host
      {"https://api.example.com:port", ""},                 // does not parse
      {"", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(derivePeer(tc.endpoint, "zitadel."), tc.want) << tc.endpoint;
  }
  EXPECT_EQ(derivePeer("https://api.example.com:8443/x", "factory."), "https://factory.example.com:8443");
}

TEST(New, RefusesBadSettingsWithExactTexts) {
  // Starts from settings that pass, so a row fails for the one field it changes.
  auto base = [] {
    Config c;
    c.Endpoint = "https://api.example.com";
    c.APIKey = "k";
    c.APISecret = "s";
    return c;
  };
  struct Case {
    std::string name;
    Config cfg;
    std::string want;
  };
  std::vector<Case> cases;
  // Key and secret are missing here too, so this row also fixes the order: the endpoint is checked
  // first.
  cases.push_back({"all empty", Config{}, "endpoint is required"});
  {
    Config c = base();
    c.APISecret.clear();
    cases.push_back({"no secret", c, "api_key and api_secret are required"});
  }
  {
    Config c = base();
    // The capital API does not match the prefix, and no issuer is set to fall back on. The quotes
    // in the path show that the message escapes the value it cites.
    c.Endpoint = "https://API.example.com/\"x\"";
    cases.push_back({"no prefix", c,
                     "issuer could not be derived from endpoint \"https://API.example.com/\\\"x\\\"\" (no \"api.\" host "
                     "prefix) \u2014 set the issuer attribute"});
  }
  {
    Config c = base();
    // The BEGIN marker makes the value count as PEM text, so the complaint is about certificates
    // and not about a file that cannot be opened.
    c.CABundle = "-----BEGIN nothing useful";
    cases.push_back({"pem without certificate", c, "ca_bundle carries no usable PEM certificates"});
  }
  {
    Config c = base();
    // The PEM frame is well formed, but AAAA decodes to three zero bytes, which are no
    // certificate.
    c.CABundle = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    cases.push_back({"broken certificate", c, "ca_bundle carries no usable PEM certificates"});
  }
  {
    Config c = base();
    // Without a PEM marker the value is taken as a path and opened.
    c.CABundle = "/nonexistent/ca.pem";
    cases.push_back({"unreadable file", c, "read CA bundle /nonexistent/ca.pem: open /nonexistent/ca.pem: no such file or directory"});
  }
  {
    Config c = base();
    c.Endpoint = "http://api.example.com";
    cases.push_back({"clear-text endpoint", c,
                     "endpoint \"http://api.example.com\" must be an https URL (plain http is allowed only for a loopback host)"});
  }
  {
    Config c = base();
    // The trailing slash is trimmed before the check, so the message shows the issuer without it.
    c.Issuer = "http://idp.example.com/";
    cases.push_back({"clear-text issuer", c,
                     "issuer \"http://idp.example.com\" must be an https URL (plain http is allowed only for a loopback host)"});
  }
  {
    Config c = base();
    c.FactoryEndpoint = "ftp://factory.example.com";
    cases.push_back({"other scheme for the factory", c,
                     "factory endpoint \"ftp://factory.example.com\" must be an https URL (plain http is allowed only for a "
                     "loopback host)"});
  }
  for (const auto& tc : cases) {
    auto r = New(tc.cfg);
    // Must stop the test: error() may be read only from a failed result.
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().text(), tc.want) << tc.name;
  }
}

TEST(New, DerivesBasesAndAcceptsLoopbackHttp) {
  Config c;
  // The base keeps its path and loses the trailing slashes, whereas the factory is derived from
  // host and port alone.
  c.Endpoint = "https://api.example.com:8443/base//";
  c.APIKey = "k";
  c.APISecret = "s";
  c.ProjectID = "proj-1";
  auto cl = MustNew(c);
  EXPECT_EQ(cl->base(), "https://api.example.com:8443/base");
  EXPECT_EQ(cl->factory(), "https://factory.example.com:8443");
  EXPECT_EQ(cl->ProjectID(), "proj-1");

  c.Endpoint = "http://127.0.0.1:9";
  // Has to be set by hand, because a loopback endpoint has no "api." host to derive the issuer
  // from.
  c.Issuer = "http://localhost:9///";
  c.FactoryEndpoint = "";
  auto loop = MustNew(c);
  EXPECT_EQ(loop->factory(), "");  // no "api." host: no factory, and no error yet
}

TEST(New, CABundleAsTextOrFileIsTrustedAndInsecureSkipsVerification) {
  fakes::Platform p;
  p.api.On("GET", "/v1/ping", fakes::Answer(200, "{}"));
  const std::string path = ::testing::TempDir() + "ze5_ca_bundle.pem";
  {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a client reads it. The preamble shows that text ahead of the first PEM block is
    // tolerated.
    std::ofstream(path) << "some preamble\n" << p.pki.ca_pem;
  }
  // A valid CA that did not sign the fake servers' certificates: New accepts it, and the handshake
  // fails.
  auto other = fakes::Pki::Make("unrelated CA");
  struct Case {
    std::string name, bundle;
    bool insecure;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"PEM text", p.pki.ca_pem, false, true},
      {"PEM file", path, false, true},
      {"another CA", other.ca_pem, false, false},
      {"system pool only", "", false, false},
      {"insecure", "", true, true},
  };
  for (const auto& tc : cases) {
    Config c = ConfigFor(p);
    c.CABundle = tc.bundle;
    c.Insecure = tc.insecure;
    auto cl = MustNew(c);
    auto st = cl->Do(Context::Background(), "GET", "/v1/ping");
    EXPECT_EQ(st.has_value(), tc.ok) << tc.name << ": " << (st ? "" : st.error().text());
    // EXPECT_EQ above does not stop the test, so the error is looked at only when there is one.
    if (!tc.ok && !st) {
      const Error* e = AsError(st.error());
      ASSERT_NE(e, nullptr) << tc.name;
      EXPECT_EQ(e->Status, 0);
      EXPECT_EQ(e->Code, "connection_error");
      EXPECT_NE(e->Message.find("certificate"), std::string::npos) << e->Message;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace ze5::client
