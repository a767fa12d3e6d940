/*
 * Loads libcurl at run time, fills one process-wide table of function pointers and initialises the
 * library. Curl() runs Open() on its first call and keeps the outcome, be it the table or an
 * error. Open() depends on its order: load the library, look up the names, make sure none is
 * missing, and only then call through the table.
 */
#include "http/curl_api.h"

#include <dlfcn.h>

#include <string>

namespace ze5::http {

namespace {

// The OpenSSL flavour of libcurl 4 (Debian's libcurl4), the one whose headers we build with.
constexpr const char* kLibrary = "libcurl.so.4";

// Looks `name` up in the library; a name it lacks is added to `missing`.
template <typename Fn>
void Bind(void* lib, const char* name, Fn& fn, std::string& missing) {
  // The cast takes its type from the table member, so the compiler cannot notice a name paired
  // with the wrong member.
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  if (!fn) missing += missing.empty() ? name : std::string(", ") + name;
}

Result<const CurlApi*> Open() {
  // Static because callers receive its address and keep using it after this function returns.
  static CurlApi api;
  // Kept open for the life of the process: handles and callbacks may outlive any owner.
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = ::dlerror();
    return Fail(std::string("cannot load ") + kLibrary + " (install libcurl 7.88 or newer): " + (why ? why : "not found"));
  }
  // Collects the absent names instead of stopping at the first, so one error lists them all, as in
  // "curl_url, curl_url_get".
  std::string missing;
  Bind(lib, "curl_global_init", api.global_init, missing);
  Bind(lib, "curl_easy_init", api.easy_init, missing);
  Bind(lib, "curl_easy_cleanup", api.easy_cleanup, missing);
  Bind(lib, "curl_easy_reset", api.easy_reset, missing);
  Bind(lib, "curl_easy_setopt", api.easy_setopt, missing);
  Bind(lib, "curl_easy_getinfo", api.easy_getinfo, missing);
  Bind(lib, "curl_easy_strerror", api.easy_strerror, missing);
  Bind(lib, "curl_free", api.free, missing);
  Bind(lib, "curl_version_info", api.version_info, missing);
  Bind(lib, "curl_multi_init", api.multi_init, missing);
  Bind(lib, "curl_multi_cleanup", api.multi_cleanup, missing);
  Bind(lib, "curl_multi_setopt", api.multi_setopt, missing);
  Bind(lib, "curl_multi_add_handle", api.multi_add_handle, missing);
  Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, missing);
  Bind(lib, "curl_multi_perform", api.multi_perform, missing);
  Bind(lib, "curl_multi_poll", api.multi_poll, missing);
  Bind(lib, "curl_multi_info_read", api.multi_info_read, missing);
  Bind(lib, "curl_multi_strerror", api.multi_strerror, missing);
  Bind(lib, "curl_share_init", api.share_init, missing);
  Bind(lib, "curl_share_setopt", api.share_setopt, missing);
  Bind(lib, "curl_share_cleanup", api.share_cleanup, missing);
  Bind(lib, "curl_slist_append", api.slist_append, missing);
  Bind(lib, "curl_slist_free_all", api.slist_free_all, missing);
  Bind(lib, "curl_url", api.url, missing);
  Bind(lib, "curl_url_cleanup", api.url_cleanup, missing);
  Bind(lib, "curl_url_set", api.url_set, missing);
  Bind(lib, "curl_url_get", api.url_get, missing);
  Bind(lib, "curl_url_strerror", api.url_strerror, missing);
  // Must come before the first call through the table, as a missing function is a null pointer.
  if (!missing.empty()) {
    return Fail(std::string(kLibrary) + " is too old (install libcurl 7.88 or newer): it lacks " + missing);
  }
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(std::string("libcurl could not initialise: ") + api.easy_strerror(rc));
  }
  return &api;
}

}  // namespace

Result<const CurlApi*> Curl() {
  // A failure is kept too: later calls return the same error and do not try to load again.
  static const Result<const CurlApi*> loaded = Open();  // once, thread-safe
  return loaded;
}

}  // namespace ze5::http
