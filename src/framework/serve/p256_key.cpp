// EC_KEY is deprecated in OpenSSL 3.0, but it takes a scalar and a point as they are, without
// the decoder set-up that reading a PEM key costs (about 4 M instructions at every start).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "framework/serve/p256_key.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

namespace ze5::serve {

EVP_PKEY* P256Key(std::string_view scalar, std::string_view point) {
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> ec(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1),
                                                     EC_KEY_free);
  std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> d(
      BN_bin2bn(bytes(scalar), static_cast<int>(scalar.size()), nullptr), BN_clear_free);
  if (!ec || !d || EC_KEY_set_private_key(ec.get(), d.get()) != 1 ||
      EC_KEY_oct2key(ec.get(), bytes(point), point.size(), nullptr) != 1) {
    return nullptr;
  }
  EVP_PKEY* key = EVP_PKEY_new();
  if (key == nullptr || EVP_PKEY_assign_EC_KEY(key, ec.get()) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  ec.release();
  return key;
}

}  // namespace ze5::serve
