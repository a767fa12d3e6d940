// The handshake's pieces that need no process: version choice, the line, the reattach
// JSON and the generated certificate.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "framework/serve/call_stats.h"
#include "framework/serve/certificate.h"
#include "framework/serve/handshake.h"
#include "framework/serve/log.h"
#include "framework/serve/startup_timeline.h"

namespace ze5::serve {
namespace {

// An offer is a comma-separated list whose entries are trimmed and compared whole, so " 5 , 6 "
// contains 6 while "16,5" and "6x,5" do not. An unset or empty offer is accepted as if it asked
// for 6, but ",," is refused: a list without a usable entry is not the same as no list.
TEST(Handshake, NegotiatesProtocolSix) {
  struct Case {
    std::optional<std::string_view> offer;
    bool ok;
  } cases[] = {
      {std::nullopt, true}, {"", true},      {"6", true},     {"5,6", true},
      {"6,5", true},        {" 5 , 6 ", true}, {"5", false},    {"4,5", false},
      {"16,5", false},      {"6x,5", false},   {"x", false},    {",,", false},
  };
  for (const Case& c : cases) {
    auto got = NegotiateProtocolVersion(c.offer, 6);
    EXPECT_EQ(got.has_value(), c.ok) << (c.offer ? *c.offer : "<unset>");
    if (got) {
      EXPECT_EQ(*got, 6);
    } else {
      EXPECT_NE(got.error().text().find("serves protocol 6 only"), std::string::npos);
      // The refusal also quotes the offer as it came, so for "4,5" the message shows both what was
      // asked and what is served.
      EXPECT_NE(got.error().text().find(std::string(*c.offer)), std::string::npos);
    }
  }
}

TEST(Handshake, ChecksMagicCookie) {
  EXPECT_TRUE(CheckMagicCookie(kMagicCookieValue).has_value());
  // An unset cookie and a wrong one are both refused, but the message must tell them apart.
  auto missing = CheckMagicCookie(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("not meant to be executed directly"), std::string::npos);
  EXPECT_NE(missing.error().text().find("not set"), std::string::npos);
  auto wrong = CheckMagicCookie("abc");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text().find("wrong"), std::string::npos);
  EXPECT_FALSE(CheckMagicCookie(""));
}

TEST(Handshake, LineHasSixFieldsAndEndsInNewline) {
  // The leading 1 and the "grpc" field are not arguments; HandshakeLine supplies them itself. The
  // certificate text passes through unchanged.
  EXPECT_EQ(HandshakeLine(6, "unix", "/tmp/plugin1", "QUJD"), "1|6|unix|/tmp/plugin1|grpc|QUJD\n");
  // Without TLS the certificate field is empty but its separator stays.
  EXPECT_EQ(HandshakeLine(6, "tcp", "127.0.0.1:10000", ""), "1|6|tcp|127.0.0.1:10000|grpc|\n");
}

TEST(Handshake, ReattachJsonNamesProtocolSix) {
  // The apostrophe in the path has to survive two layers: JSON leaves it as it is, and only the
  // shell text built from that JSON has to escape it.
  std::string json = ReattachJson("example.com/Velquara/ze5", 6, 4242, "unix", "/tmp/it's");
  auto j = nlohmann::json::parse(json);
  const auto& c = j.at("example.com/Velquara/ze5");
  EXPECT_EQ(c.at("Protocol"), "grpc");
  EXPECT_EQ(c.at("ProtocolVersion"), 6);
  EXPECT_EQ(c.at("Pid"), 4242);
  EXPECT_EQ(c.at("Test"), true);
  EXPECT_EQ(c.at("Addr").at("Network"), "unix");
  EXPECT_EQ(c.at("Addr").at("String"), "/tmp/it's");
  // Shell-quoted: the quote inside the path must not end the quoting.
  std::string text = ReattachInstructions(json);
  EXPECT_NE(text.find("TF_REATTACH_PROVIDERS='"), std::string::npos);
  // A single-quoted shell string has no escapes, so the quoting is closed, an escaped quote added
  // and the quoting reopened: it's becomes it'\''s.
  EXPECT_NE(text.find("/tmp/it'\\''s"), std::string::npos);
}

TEST(Certificate, IsSelfSignedForLocalhostWithBothUsages) {
  auto made = GenerateCertificate();
  ASSERT_TRUE(made) << made.error().text();
  // The BIO reads the PEM in place without copying it, so `made` has to outlive it. The parsed
  // certificate keeps its own data, and the BIO can go right after.
  BIO* bio = BIO_new_mem_buf(made->cert_pem.data(), static_cast<int>(made->cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);

  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(cert, "example.com", 0, 0, nullptr), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER);
  EXPECT_TRUE(X509_get_extended_key_usage(cert) & XKU_SSL_CLIENT);
  // Exactly 1 means a version 3 certificate whose basic constraints mark it as a CA; other
  // non-zero results stand for weaker evidence of one.
  EXPECT_EQ(X509_check_ca(cert), 1);
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_base_id(key), EVP_PKEY_EC);
  EXPECT_EQ(X509_verify(cert, key), 1);  // self-signed
  // The comparison gives a negative result for a past time, a positive one for a future time and 0
  // on error, so these strict checks also fail on an unreadable date.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(cert)), 0);
  EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(cert)), 0);

  // Field 6 of the handshake is exactly the DER.
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, which is why it is released
  // with OPENSSL_free below.
  int len = i2d_X509(cert, &der);
  EXPECT_EQ(made->der_base64, Base64Encode(std::string(reinterpret_cast<char*>(der), len), false));
  EXPECT_EQ(made->der_base64.find('='), std::string::npos);
  // The key is the certificate's, in a form OpenSSL (gRPC's TLS) reads.
  BIO* key_bio = BIO_new_mem_buf(made->key_pem.data(), static_cast<int>(made->key_pem.size()));
  EVP_PKEY* private_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  ASSERT_NE(private_key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, private_key), 1);
  EVP_PKEY_free(private_key);
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  // A positive serial of 127 bits.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  // The count runs from the highest set bit, so exactly 127 means that bit 126 is set each time.
  // The serial then fills 16 bytes with the sign bit clear, and its DER length never varies.
  EXPECT_EQ(BN_num_bits(serial), 127);
  BN_free(serial);

  OPENSSL_free(der);
  X509_free(cert);

  // Fresh key and serial every time.
  auto again = GenerateCertificate();
  ASSERT_TRUE(again);
  EXPECT_NE(again->der_base64, made->der_base64);
  EXPECT_NE(again->key_pem, made->key_pem);
}

TEST(Certificate, ChecksHostPem) {
  auto made = GenerateCertificate();
  ASSERT_TRUE(made);
  EXPECT_TRUE(CheckCertificatePem(made->cert_pem));
  std::string broken = made->cert_pem;
  // '!' is outside the base64 alphabet, so the body cannot be decoded at all.
  broken[broken.size() / 2] = '!';
  // Text before the block is allowed, as in a PEM bundle.
  EXPECT_TRUE(CheckCertificatePem("subject=localhost\n" + made->cert_pem));
  // Wraps arbitrary bytes in valid PEM framing, so that the cases built with it are refused for
  // their content and not for their markers.
  auto armoured = [](std::string_view der) {
    return "-----BEGIN CERTIFICATE-----\n" + Base64Encode(der) + "\n-----END CERTIFICATE-----\n";
  };
  std::string der = *Base64Decode(made->der_base64);
  std::string not_der = armoured("hello, world");
  // A whole certificate with one byte after it: parsing must use up all the input, not just find a
  // certificate at its start.
  std::string trailing = armoured(der + "\x05");
  std::string truncated = armoured(der.substr(0, der.size() - 1));
  // The full base64 body is there, only the end marker is missing.
  std::string unterminated = made->cert_pem.substr(0, made->cert_pem.find("-----END"));
  // The outer shape of a certificate around nothing.
  std::string hollow = armoured(std::string_view("\x30\x06\x30\x00\x30\x00\x03\x00", 8));
  for (std::string bad : {std::string(), std::string("not a certificate"), broken, made->key_pem,
                          not_der, trailing, truncated, unterminated, hollow}) {
    EXPECT_FALSE(CheckCertificatePem(bad)) << bad;
  }
}

TEST(Log, FatalLineHasDateAndTime) {
  // The prefix has a fixed width: 10 characters of date, 8 of time and a space after each make 20,
  // where the message starts. The exact size also shows that no newline is added.
  std::string line = FatalLine("boom");
  // "2006/01/02 15:04:05 boom"
  ASSERT_EQ(line.size(), 20u + 4u) << line;
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[7], '/');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line[16], ':');
  EXPECT_EQ(line.substr(20), "boom");
}

TEST(CallStats, SummaryCountsPerMethodLargestTimeFirst) {
  using std::chrono::microseconds;
  CallStats stats;
  EXPECT_EQ(stats.Summary(), "served no calls");
  // Only the part after the last slash is reported, and 390 microseconds become 0.39 ms.
  stats.Record("/tfplugin6.Provider/GetProviderSchema", microseconds(390));
  EXPECT_EQ(stats.Summary(), "served 1 call in 0.39 ms: GetProviderSchema 1 in 0.39 ms");
  stats.Record("/tfplugin6.Provider/PlanResourceChange", microseconds(1500));
  stats.Record("/tfplugin6.Provider/PlanResourceChange", microseconds(520));
  // The two plan calls add up to 1500 + 520 = 2020 microseconds, and with the 390 of the schema
  // call to 2410. Plan was recorded later but comes first because its total is larger.
  EXPECT_EQ(stats.Summary(),
            "served 3 calls in 2.41 ms: PlanResourceChange 2 in 2.02 ms, GetProviderSchema 1 in 0.39 ms");
}

TEST(CallStats, RemembersTheEarliestArrival) {
  using Clock = std::chrono::steady_clock;
  CallStats stats;
  EXPECT_FALSE(stats.FirstCall());
  auto t = Clock::now();
  // The earliest time is reported second of three, so keeping either the first or the last report
  // would give the wrong answer.
  stats.Arrived(t + std::chrono::milliseconds(5));
  stats.Arrived(t);  // calls on several threads may report out of order
  stats.Arrived(t + std::chrono::milliseconds(9));
  ASSERT_TRUE(stats.FirstCall());
  EXPECT_EQ(*stats.FirstCall(), t);
}

TEST(StartupTimeline, StepsInTimeOrderFirstMarkKept) {
  using std::chrono::microseconds;
  StartupTimeline timeline;
  EXPECT_EQ(timeline.Summary(), "");
  auto start = StartupTimeline::ProgramStart();
  EXPECT_LE(start, StartupTimeline::Clock::now());
  // Marks take absolute times, and the summary subtracts the program's start: 3910 microseconds
  // after it reads 3.91. This later step is marked before "certificate" to show that the output is
  // sorted by time.
  timeline.Mark("serving", start + microseconds(3910));
  timeline.Mark("certificate", start + microseconds(380));
  // Were the second mark to win, "serving" would read 9.00 and move behind "first call" at 7.13.
  timeline.Mark("serving", start + microseconds(9000));  // marked again: the first time holds
  timeline.Mark("first call", start + microseconds(7130));
  EXPECT_EQ(timeline.Summary(),
            "start-up in ms from the program's start: certificate 0.38, serving 3.91, first call 7.13");
}

}  // namespace
}  // namespace ze5::serve
