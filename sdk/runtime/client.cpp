/*
 * Carries out the sending and reading ends of the request pipeline. callAPI hands a prepared
 * request to the configured HTTP client and returns its response or error, and the decode
 * overloads turn a body into the type of their target. Text, byte, stream and file targets take
 * the body unchanged and ignore the media type; JSON, map and model targets pick a reader by it,
 * testing for XML before JSON. Debug dumps go through one process-wide sink, guarded by a mutex.
 */
#include "sdk/runtime/client.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>

#include "http/curl_transport.h"
#include "sdk/runtime/dump.h"

namespace ze5api {

namespace {

// A function-local static is built on first use, so logging does not depend on the order of static
// initialisation.
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& LogSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

// One entry of the standard log: a time stamp, then the message.
void Log(const std::string& message) {
  // The lock stays held while the sink runs, so a sink must not call SetDebugLog or trigger
  // another log entry: std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(LogMutex());
  if (LogSink()) {
    LogSink()(message);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::fprintf(stderr, "%s%s\n", stamp, message.c_str());
}

// Parses the text only to report broken XML; the tree is dropped on return and no target is filled
// from it.
ze5::Status CheckXML(std::string_view b) {
  pugi::xml_document doc;
  const pugi::xml_parse_result r = doc.load_buffer(b.data(), b.size());
  if (!r) return ze5::Fail(std::string("XML syntax error: ") + r.description());
  if (!doc.document_element()) return ze5::Fail("EOF");
  return {};
}

}  // namespace

// An empty function brings back the output on stderr, because Log tests the sink before calling
// it.
void SetDebugLog(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogSink() = std::move(sink);
}

APIClient::APIClient(std::shared_ptr<Configuration> config) : cfg(std::move(config)) { common.client = this; }

// Needs a non-null configuration. The default client is stored in the caller's shared object, so
// everyone holding that configuration sees it.
std::shared_ptr<APIClient> NewAPIClient(std::shared_ptr<Configuration> cfg) {
  if (!cfg->HTTPClient) {
    cfg->HTTPClient =
        std::make_shared<ze5::http::Client>(std::make_shared<ze5::http::CurlTransport>(), std::chrono::milliseconds(0));
  }
  return std::make_shared<APIClient>(std::move(cfg));
}

CallResult APIClient::callAPI(const PreparedRequest& request) const {
  // Dumped before the client is checked, so the request is logged even when it cannot be sent.
  if (cfg->Debug) Log("\n" + DumpRequest(request.http) + "\n");
  CallResult out;
  if (!cfg->HTTPClient) {
    out.error = ze5::Err("no HTTP client configured");
    return out;
  }
  const ze5::Context ctx = request.ctx ? *request.ctx : ze5::Context::Background();
  auto resp = cfg->HTTPClient->Do(ctx, request.http);
  if (!resp) {
    out.error = resp.error();
    return out;
  }
  out.response = std::move(*resp);
  if (cfg->Debug) Log("\n" + DumpResponse(*out.response) + "\n");
  return out;
}

ze5::Status APIClient::decode(std::string& v, std::string_view b, std::string_view) const {
  if (!b.empty()) v = std::string(b);
  return {};
}

ze5::Status APIClient::decode(std::vector<std::uint8_t>& v, std::string_view b, std::string_view) const {
  if (!b.empty()) v.assign(b.begin(), b.end());
  return {};
}

ze5::Status APIClient::decode(std::unique_ptr<std::istream>& v, std::string_view b, std::string_view) const {
  if (!b.empty()) v = std::make_unique<std::istringstream>(std::string(b));
  return {};
}

ze5::Status APIClient::decode(TempFile& v, std::string_view b, std::string_view) const {
  if (b.empty()) return {};
  std::string name = (std::filesystem::temp_directory_path() / "HttpClientFileXXXXXX").string();
  // mkstemp replaces the trailing X characters in place, so from here on name holds the real path.
  const int fd = mkstemp(name.data());
  if (fd < 0) return ze5::Fail("open " + name + ": cannot create temporary file");
  ::close(fd);
  auto stream = std::make_shared<std::fstream>(name, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!*stream) return ze5::Fail("open " + name + ": cannot open temporary file");
  stream->write(b.data(), static_cast<std::streamsize>(b.size()));
  // Pushes buffered bytes out now, so that a failed write shows up in the next check instead of
  // after success was returned.
  stream->flush();
  if (!*stream) return ze5::Fail("write " + name + ": write failed");
  stream->seekg(0);
  if (!*stream) return ze5::Fail("seek " + name + ": seek failed");
  // The target is set only once every step has succeeded; a failure above leaves it untouched.
  v.name = std::move(name);
  v.stream = std::move(stream);
  return {};
}

ze5::Status APIClient::decode(Json& v, std::string_view b, std::string_view contentType) const {
  if (b.empty()) return {};
  if (IsXMLMediaType(contentType)) return CheckXML(b);  // read, but an untyped result stays empty
  if (IsJSONMediaType(contentType)) {
    auto parsed = ParseJSON(b, true);
    if (!parsed) return ze5::Fail(parsed.error());
    v = std::move(*parsed);
    return {};
  }
  return ze5::Fail("undefined response type");
}

ze5::Status APIClient::decode(JsonMap& v, std::string_view b, std::string_view contentType) const {
  if (b.empty()) return {};
  if (IsXMLMediaType(contentType)) {
    // Malformed XML reports its syntax error; well-formed XML still fails, with the type error.
    if (auto st = CheckXML(b); !st) return st;
    return ze5::Fail("unknown type map[string]interface {}");
  }
  if (IsJSONMediaType(contentType)) {
    auto parsed = ParseJSON(b, true);
    if (!parsed) return ze5::Fail(parsed.error());
    // A JSON null counts as success and leaves the map as it was.
    if (parsed->is_null()) return {};
    if (!parsed->is_object()) {
      return ze5::Fail("json: cannot unmarshal " + JSONKind(*parsed) + " into Go value of type map[string]interface {}");
    }
    // Merges into the map: keys in the body overwrite, and other keys already in v stay.
    for (auto& [k, e] : parsed->items()) v[k] = std::move(e);
    return {};
  }
  return ze5::Fail("undefined response type");
}

ze5::Status APIClient::decode(MappedNullable& v, std::string_view b, std::string_view contentType) const {
  if (b.empty()) return {};
  if (IsXMLMediaType(contentType)) return CheckXML(b);
  if (IsJSONMediaType(contentType)) return v.DecodeJSON(b);
  return ze5::Fail("undefined response type");
}

}  // namespace ze5api
