// The SDK's entry object: the configuration every operation reads, the shared service record,
// one field per operation group, and the request pipeline the operations run through
// (prepareRequest, callAPI, decode).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/result.h"
#include "http/http.h"
#include "sdk/generated/groups.h"
#include "sdk/runtime/body.h"
#include "sdk/runtime/configuration.h"
#include "sdk/runtime/params.h"
#include "sdk/runtime/service.h"

namespace ze5api {

// One file of a multipart body.
struct uploadPart {
  std::string fileBytes;
  std::string fileName;
  std::string formField;
};

// An HTTP request ready to send, with the context it is bound to (none: sent without one).
struct PreparedRequest {
  ze5::http::Request http;
  std::optional<ze5::Context> ctx;
};

// What the HTTP client gave back: a response, an error, or (rarely) both.
struct CallResult {
  std::optional<ze5::http::Response> response;
  ze5::Err error;
};

// A decoding target that receives the body as a temporary file, positioned at its start.
struct TempFile {
  std::string name;
  std::shared_ptr<std::fstream> stream;
};

// Where debug dumps go: by default the standard error stream with a time stamp, like a
// standard logger; tests capture them.
void SetDebugLog(std::function<void(std::string_view)> sink);

class APIClient {
 public:
  explicit APIClient(std::shared_ptr<Configuration> config);
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  const std::shared_ptr<Configuration>& GetConfig() const { return cfg; }

  // Builds the HTTP request in nine steps: body, multipart form, URL-encoded form, URL, query,
  // request, headers, context, default headers. `headerParams` may gain a Content-Type.
  ze5::Result<PreparedRequest> prepareRequest(const ze5::Context* ctx, std::string_view path, std::string_view method,
                                              const Body* postBody, HeaderMap& headerParams,
                                              const QueryValues& queryParams, const QueryValues& formParams,
                                              const std::vector<uploadPart>& formFiles) const;

  // Sends the request with the configuration's HTTP client, dumping both sides when Debug is on.
  CallResult callAPI(const PreparedRequest& request) const;

  // Reads an answer body into a target. An empty body leaves the target as it is.
  ze5::Status decode(std::string& v, std::string_view b, std::string_view contentType) const;
  ze5::Status decode(std::vector<std::uint8_t>& v, std::string_view b, std::string_view contentType) const;
  ze5::Status decode(std::unique_ptr<std::istream>& v, std::string_view b, std::string_view contentType) const;
  ze5::Status decode(TempFile& v, std::string_view b, std::string_view contentType) const;
  // Untyped JSON: numbers become 64-bit floats. XML is read and skipped.
  ze5::Status decode(Json& v, std::string_view b, std::string_view contentType) const;
  // A JSON object as a map from key to untyped value (JSON null for a null member).
  ze5::Status decode(JsonMap& v, std::string_view b, std::string_view contentType) const;
  // A model reads itself.
  ze5::Status decode(MappedNullable& v, std::string_view b, std::string_view contentType) const;

  std::shared_ptr<Configuration> cfg;
  service common;
#define ZE5API_GROUP_FIELD(field, type) type field{common};
  ZE5API_GROUPS(ZE5API_GROUP_FIELD)
#undef ZE5API_GROUP_FIELD
};

// The one constructor: a configuration without an HTTP client first gets the default one.
std::shared_ptr<APIClient> NewAPIClient(std::shared_ptr<Configuration> cfg);

// Media type tests of the pipeline ("(?i:(?:application|text)/(?:[^;]+\+)?json)" and the same
// for xml), found anywhere in the text.
bool IsJSONMediaType(std::string_view contentType);
bool IsXMLMediaType(std::string_view contentType);

// The Content-Type a body gets when none is preset.
std::string detectContentType(const Body& body);
// The media type of raw bytes, by the MIME sniffing algorithm.
std::string SniffContentType(std::string_view data);
// The body's bytes for the given content type; "invalid body type %s\n" when nothing results.
ze5::Result<std::string> setBody(const Body& body, std::string_view contentType);

}  // namespace ze5api
