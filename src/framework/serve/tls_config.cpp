#include "framework/serve/tls_config.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>

namespace ze5::serve {
namespace {

// The TLS defaults every SSL_CTX of this process takes at its creation.
constexpr char kPluginTls[] =
    "plugin_tls = plugin_modules\n"
    "[plugin_modules]\n"
    "ssl_conf = plugin_ssl\n"
    "[plugin_ssl]\n"
    "system_default = plugin_defaults\n"
    "[plugin_defaults]\n"
    "NumTickets = 0\n";

// Whether OpenSSL's configuration file has TLS settings of its own (an ssl_conf module), which
// loading ours would replace.
bool ConfigurationSetsTls() {
  char* file = CONF_get1_default_config_file();
  CONF* conf = NCONF_new(nullptr);
  bool sets = false;
  if (file != nullptr && conf != nullptr && NCONF_load(conf, file, nullptr) == 1) {
    const char* modules = NCONF_get_string(conf, nullptr, "openssl_conf");
    sets = modules != nullptr && NCONF_get_string(conf, modules, "ssl_conf") != nullptr;
  }
  NCONF_free(conf);
  OPENSSL_free(file);
  return sets;
}

void Configure() {
  // Everything as OpenSSL does it by itself (gRPC reports a failure here when it makes its
  // context).
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1 || ConfigurationSetsTls()) {
    ERR_clear_error();
    return;
  }
  BIO* text = BIO_new_mem_buf(kPluginTls, -1);
  CONF* conf = NCONF_new(nullptr);
  long bad_line = 0;
  // A failure leaves OpenSSL's defaults, tickets included: slower, never wrong.
  if (text != nullptr && conf != nullptr && NCONF_load_bio(conf, text, &bad_line) == 1) {
    CONF_modules_load(conf, "plugin_tls", CONF_MFLAGS_NO_DSO);
  }
  NCONF_free(conf);
  BIO_free(text);
  ERR_clear_error();  // a missing key reads as an error in OpenSSL's queue
}

}  // namespace

void ConfigureOpenSsl() {
  static std::once_flag once;
  std::call_once(once, Configure);
}

}  // namespace ze5::serve
