/*
 * Makes a self-signed certificate with its key, and checks certificates that arrive as PEM.
 * GenerateCertificate draws a P-256 key pair, nests DER strings into the part to be signed, hashes
 * and signs that, and returns the result as PEM, base64 and raw numbers. The other way round,
 * PemBlocks cuts text into labelled, decoded blocks, and CheckCertificatePem walks the outer DER
 * structure of each. Errors name the block by its position, counted from 1.
 */
#include "framework/serve/certificate.h"

#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/sha2.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "common/base64.h"
#include "framework/serve/der.h"

// The certificate is written field by field and signed with nettle rather than built with
// OpenSSL: OpenSSL's first use (configuration, providers, algorithm tables) costs several
// milliseconds, and this runs before the handshake line, which the host waits for. The TLS
// server (OpenSSL, inside gRPC) starts after the line.
namespace ze5::serve {
namespace {

constexpr size_t kP256Bytes = 32;

// Object identifiers, DER-encoded.
const std::string kEcPublicKey =
    der::Tlv(der::kOid, "\x2a\x86\x48\xce\x3d\x02\x01");  // 1.2.840.10045.2.1
// These literals become string_views that end at the first zero byte. None of the identifiers here
// contains one; an identifier that did would need its length given explicitly.
const std::string kPrime256v1 =
    der::Tlv(der::kOid, "\x2a\x86\x48\xce\x3d\x03\x01\x07");  // 1.2.840.10045.3.1.7
const std::string kEcdsaWithSha256 =
    der::Tlv(der::kOid, "\x2a\x86\x48\xce\x3d\x04\x03\x02");                // 1.2.840.10045.4.3.2
const std::string kOrganization = der::Tlv(der::kOid, "\x55\x04\x0a");      // 2.5.4.10
const std::string kCommonName = der::Tlv(der::kOid, "\x55\x04\x03");        // 2.5.4.3
const std::string kBasicConstraints = der::Tlv(der::kOid, "\x55\x1d\x13");  // 2.5.29.19
const std::string kKeyUsage = der::Tlv(der::kOid, "\x55\x1d\x0f");          // 2.5.29.15
const std::string kExtKeyUsage = der::Tlv(der::kOid, "\x55\x1d\x25");       // 2.5.29.37
const std::string kSubjectAltName = der::Tlv(der::kOid, "\x55\x1d\x11");    // 2.5.29.17
const std::string kServerAuth =
    der::Tlv(der::kOid, "\x2b\x06\x01\x05\x05\x07\x03\x01");  // 1.3.6.1.5.5.7.3.1
const std::string kClientAuth =
    der::Tlv(der::kOid, "\x2b\x06\x01\x05\x05\x07\x03\x02");  // 1.3.6.1.5.5.7.3.2

// Randomness straight from the kernel. nettle's callback cannot fail, so a failure is
// remembered and reported once the key is made.
struct KernelRandom {
  bool failed = false;
  // Has the signature nettle expects of a random source; `self` is the KernelRandom passed next to
  // the function.
  static void Fill(void* self, size_t length, uint8_t* dst) {
    auto* random = static_cast<KernelRandom*>(self);
    while (length > 0) {
      ssize_t n = ::getrandom(dst, length, 0);
      // A signal came in before any byte was delivered; ask again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        random->failed = true;
        std::memset(dst, 0, length);
        return;
      }
      // The kernel may deliver fewer bytes than asked for, so the loop goes on with the remainder.
      dst += n;
      length -= static_cast<size_t>(n);
    }
  }
};

// A GMP number as exactly `size` big-endian bytes.
std::string Bytes(const mpz_t n, size_t size) {
  // Small numbers are padded with zeros on the left: a coordinate that fits in 31 bytes still
  // takes 32, as the fixed-width point and private scalar require.
  std::string out(size, '\0');
  nettle_mpz_get_str_256(size, reinterpret_cast<uint8_t*>(out.data()), n);
  return out;
}

// Ties a GMP number's memory to a scope, so each return path frees it. Copying is off because two
// copies would clear the same memory twice.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// RFC 5280: UTCTime up to 2049, GeneralizedTime from 2050.
std::string Time(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  int year = tm.tm_year + 1900;
  bool utc = year < 2050;
  // The year has two digits in UTCTime and four in GeneralizedTime: 03:04:05 on 2 January gives
  // "300102030405Z" in 2030 and "20550102030405Z" in 2055. The Z stands for UTC, which is why the
  // time is broken down with gmtime_r.
  std::strftime(buf, sizeof buf, utc ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &tm);
  return der::Tlv(utc ? der::kUtcTime : der::kGeneralizedTime, buf);
}

std::string Extension(const std::string& oid, bool critical, const std::string& value) {
  // The critical flag defaults to false, and DER leaves default values out, so it is written only
  // when true. Either way the value travels as DER wrapped in an OCTET STRING.
  if (critical)
    return der::Sequence(
        {oid, der::Tlv(der::kBoolean, "\xff"), der::Tlv(der::kOctetString, value)});
  return der::Sequence({oid, der::Tlv(der::kOctetString, value)});
}

std::string Pem(std::string_view label, std::string_view der) {
  std::string body = Base64Encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  // Lines of 64 characters, the last one shorter: a body of 100 becomes lines of 64 and 36.
  for (size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  return out + "-----END " + std::string(label) + "-----\n";
}

}  // namespace

namespace {

// A PEM block's base64 body, its line breaks and blanks left out, decoded.
std::optional<std::string> PemDecode(std::string_view body) {
  std::string text;
  for (char c : body) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text += c;
  }
  return Base64Decode(text);
}

}  // namespace

std::optional<std::string> PemBody(std::string_view pem, std::string_view label) {
  std::string begin = "-----BEGIN " + std::string(label) + "-----";
  std::string end = "-----END " + std::string(label) + "-----";
  size_t from = pem.find(begin);
  if (from == std::string_view::npos) return std::nullopt;
  from += begin.size();
  // Searched from behind the BEGIN line, so an END line that stands earlier in the text is not
  // taken for this block's.
  size_t to = pem.find(end, from);
  if (to == std::string_view::npos) return std::nullopt;
  return PemDecode(pem.substr(from, to - from));
}

Result<std::vector<PemBlock>> PemBlocks(std::string_view pem) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  std::vector<PemBlock> blocks;
  // Text without any BEGIN line skips the loop and gives an empty list, not an error;
  // CheckCertificatePem turns that case into one.
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    std::string n = std::to_string(blocks.size() + 1);
    size_t label_from = at + kBegin.size();
    size_t label_to = pem.find(kDashes, label_from);
    size_t line_end = pem.find('\n', label_from);
    // The closing dashes must be on the BEGIN line itself. In "-----BEGIN X" followed by a
    // newline, the next dashes found belong to a later line and lie past line_end. Without a
    // newline line_end is npos, the largest value, and the comparison lets the label through.
    if (label_to == std::string_view::npos || label_to > line_end) {
      return Fail("its PEM block " + n + " has a broken BEGIN line");
    }
    std::string label(pem.substr(label_from, label_to - label_from));
    std::string end = "-----END " + label + "-----";
    size_t body_from = label_to + kDashes.size();
    // The END line must repeat the label exactly; one with another label does not close the block.
    size_t body_to = pem.find(end, body_from);
    if (body_to == std::string_view::npos) {
      return Fail("its PEM block " + n + " (" + label + ") has no END line");
    }
    auto der = PemDecode(pem.substr(body_from, body_to - body_from));
    if (!der) return Fail("its PEM block " + n + " (" + label + ") is not base64");
    blocks.push_back({std::move(label), std::move(*der)});
    // Goes on behind the END line, so blocks never overlap.
    at = body_to + end.size();
  }
  return blocks;
}

Result<Certificate> GenerateCertificate() {
  const ecc_curve* curve = nettle_get_secp_256r1();
  KernelRandom random;
  ecc_point pub;
  ecc_scalar key;
  ecc_point_init(&pub, curve);
  ecc_scalar_init(&key, curve);
  ecdsa_generate_keypair(&pub, &key, &random, KernelRandom::Fill);
  Mpz x, y, d;
  ecc_point_get(&pub, x.v, y.v);
  ecc_scalar_get(&key, d.v);
  // 0x04 marks an uncompressed point: 1 + 32 + 32 = 65 bytes.
  std::string point = "\x04" + Bytes(x.v, kP256Bytes) + Bytes(y.v, kP256Bytes);

  // A random positive serial below 2^127.
  uint8_t serial[16];
  KernelRandom::Fill(&random, sizeof serial, serial);
  // Clearing the top bit keeps the number positive, and setting the next one keeps the first byte
  // from being zero: 0xff becomes 0x7f, 0x00 becomes 0x40. UnsignedInteger therefore neither pads
  // nor shortens it, and the serial is 16 bytes long each time.
  serial[0] = static_cast<uint8_t>((serial[0] & 0x7f) | 0x40);

  // The host trusts exactly this certificate as its root, hence a CA; it checks the name
  // "localhost" against the SAN only.
  std::string name = der::Sequence({
      der::Constructed(
          der::kSet,
          {der::Sequence({kOrganization, der::Tlv(der::kUtf8String, "terraform-provider-ze5")})}),
      der::Constructed(der::kSet,
                       {der::Sequence({kCommonName, der::Tlv(der::kUtf8String, "localhost")})}),
  });
  // Valid from a little in the past, so a host whose clock lags slightly still accepts it.
  auto now = std::chrono::system_clock::now();
  // 262980 hours are 30 years of 365.25 days. A certificate made in 2030 runs into 2060, so its
  // two dates take different forms in Time.
  std::string validity =
      der::Sequence({Time(now - std::chrono::seconds(30)), Time(now + std::chrono::hours(262980))});
  // ECDSA with SHA-256 takes no parameters, so the identifier stands alone. The same string goes
  // into the signed part and next to the signature, where X.509 requires the two to be equal.
  std::string algorithm = der::Sequence({kEcdsaWithSha256});
  std::string public_key =
      der::Sequence({der::Sequence({kEcPublicKey, kPrime256v1}), der::BitString(point)});
  // digitalSignature, keyEncipherment, keyAgreement, keyCertSign: bits 0, 2, 4, 5 (two unused).
  std::string usage = der::Tlv(der::kBitString, std::string_view("\x02\xac", 2));
  std::string extensions = der::Constructed(
      der::Explicit(3),
      {der::Sequence({
          Extension(kBasicConstraints, true, der::Sequence({der::Tlv(der::kBoolean, "\xff")})),
          Extension(kKeyUsage, true, usage),
          Extension(kExtKeyUsage, false, der::Sequence({kServerAuth, kClientAuth})),
          Extension(kSubjectAltName, false,
                    der::Sequence({der::Tlv(der::Implicit(2), "localhost")})),
      })});
  // X.509 fixes the order of these fields. The version counts from zero, so 2 means version 3,
  // which extensions need. `name` appears twice, as issuer and as subject, because the certificate
  // signs itself.
  std::string tbs = der::Sequence({
      der::Constructed(der::Explicit(0), {der::UnsignedInteger("\x02")}),  // version 3
      der::UnsignedInteger(std::string_view(reinterpret_cast<char*>(serial), sizeof serial)),
      algorithm,
      name,
      validity,
      name,
      public_key,
      extensions,
  });

  sha256_ctx sha;
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_init(&sha);
  // The hash must cover the very bytes that go into the certificate below; a change to `tbs` after
  // this point would make the signature invalid.
  sha256_update(&sha, tbs.size(), reinterpret_cast<const uint8_t*>(tbs.data()));
  sha256_digest(&sha, sizeof digest, digest);
  dsa_signature sig;
  dsa_signature_init(&sig);
  ecdsa_sign(&key, &random, KernelRandom::Fill, sizeof digest, digest, &sig);
  std::string r = Bytes(sig.r, kP256Bytes);
  std::string s = Bytes(sig.s, kP256Bytes);
  // r and s have been copied into strings, so the signature's numbers can go.
  dsa_signature_clear(&sig);

  // SEC 1 ECPrivateKey, which OpenSSL reads as "EC PRIVATE KEY".
  std::string private_key = der::Sequence({
      der::UnsignedInteger("\x01"),
      der::Tlv(der::kOctetString, Bytes(d.v, kP256Bytes)),
      der::Constructed(der::Explicit(0), {kPrime256v1}),
      der::Constructed(der::Explicit(1), {der::BitString(point)}),
  });
  // The scalar and the point live on in `d` and `point`, which the output below still uses.
  ecc_scalar_clear(&key);
  ecc_point_clear(&pub);
  // Looked at after the last draw: the key pair, the serial and the signature all take their bytes
  // from `random`, and this one flag covers the three.
  if (random.failed) {
    return Fail("generate the plug-in's TLS key: the kernel gave no random bytes");
  }

  // The signature BIT STRING holds the DER of SEQUENCE { r, s }.
  std::string cert = der::Sequence(
      {tbs, algorithm,
       der::BitString(der::Sequence({der::UnsignedInteger(r), der::UnsignedInteger(s)}))});

  Certificate out;
  out.cert_pem = Pem("CERTIFICATE", cert);
  out.key_pem = Pem("EC PRIVATE KEY", private_key);
  // Without padding, unlike the PEM body, because this goes into the handshake line.
  out.der_base64 = Base64Encode(cert, false);
  out.key_scalar = Bytes(d.v, kP256Bytes);
  out.public_point = point;
  return out;
}

namespace {

// The outer shape of a certificate: Certificate ::= SEQUENCE { tbsCertificate,
// signatureAlgorithm, signatureValue }, and in tbsCertificate the fields up to the public key;
// what follows them is optional.
bool LooksLikeCertificate(std::string_view der) {
  auto outer = der::Read(der);
  // Bytes after the outer SEQUENCE make the block fail.
  if (!outer || outer->tag != der::kSequence || !outer->rest.empty()) return false;
  auto tbs = der::Read(outer->content);
  // Each read depends on the one before, so a present `sig` means that `tbs` and `alg` are present
  // too, and testing `sig` alone is enough.
  auto alg = tbs ? der::Read(tbs->rest) : std::nullopt;
  auto sig = alg ? der::Read(alg->rest) : std::nullopt;
  if (!sig || tbs->tag != der::kSequence || alg->tag != der::kSequence ||
      sig->tag != der::kBitString || !sig->rest.empty()) {
    return false;
  }
  std::string_view fields = tbs->content;
  // Steps over one field if it has the expected tag; on a mismatch `fields` stays where it was.
  auto next = [&fields](unsigned char tag) {
    auto e = der::Read(fields);
    if (!e || e->tag != tag) return false;
    fields = e->rest;
    return true;
  };
  // Version 1 certificates leave this field out, so its absence is no error.
  if (auto version = der::Read(fields); version && version->tag == der::Explicit(0)) {
    fields = version->rest;
  }
  for (unsigned char tag : {der::kInteger, der::kSequence, der::kSequence, der::kSequence,
                            der::kSequence, der::kSequence}) {
    if (!next(tag)) return false;  // serial, signature, issuer, validity, subject, key
  }
  return true;
}

}  // namespace

// Judges structure only: dates, names, key and signature are not examined. A certificate followed
// by a private key fails with "its PEM block 2 is a PRIVATE KEY, not a certificate".
Status CheckCertificatePem(std::string_view pem) {
  auto blocks = PemBlocks(pem);
  if (!blocks) return std::unexpected(blocks.error());
  if (blocks->empty()) return Fail("it holds no PEM certificate");
  for (size_t i = 0; i < blocks->size(); ++i) {
    const PemBlock& b = (*blocks)[i];
    std::string n = std::to_string(i + 1);
    if (b.label != "CERTIFICATE") return Fail("its PEM block " + n + " is a " + b.label + ", not a certificate");
    if (!LooksLikeCertificate(b.der)) {
      return Fail("its PEM block " + n + " is not a DER-encoded X.509 certificate");
    }
  }
  return {};
}

}  // namespace ze5::serve
