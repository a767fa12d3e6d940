// The operation template shared by every generated operation: base URL, path, query, headers,
// request, exchange, and the reading of the answer into a result or a GenericOpenAPIError.
// A generated <Op>Execute fills in what its table row says and lets this run the steps.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/result.h"
#include "http/http.h"
#include "sdk/runtime/body.h"
#include "sdk/runtime/errors.h"
#include "sdk/runtime/params.h"
#include "sdk/runtime/service.h"

namespace ze5api {

// What an executing function gives back: the result, the HTTP response when one arrived (its
// body stays readable), and the error (empty on success).
template <class T>
struct ApiResult {
  T value{};
  std::optional<ze5::http::Response> response;
  ze5::Err error;
};
// Operations whose result kind is none.
template <>
struct ApiResult<void> {
  std::optional<ze5::http::Response> response;
  ze5::Err error;
};

// One row of an operation table, as the executing function needs it.
struct OperationInfo {
  std::string_view id;      // "DatabasesAPIService.ResizeDatabase"
  std::string_view method;  // "PATCH"
  std::string_view path;    // "/v1/databases/{engine}/{name}"
  bool decode422;           // a 422 answer is read into HTTPValidationError
};

// "404 Not Found": the code and the reason phrase.
std::string StatusText(const ze5::http::Response& resp);

class OperationCall {
 public:
  // Steps 1, 2 and 4: resolves the base URL (its failure is kept as a GenericOpenAPIError) and
  // starts the path, the header map and the query and form collections.
  OperationCall(const service& svc, const ze5::Context& ctx, const OperationInfo& op);

  bool ok() const { return !error_; }
  const ze5::Err& error() const { return error_; }

  // Step 3: replaces every occurrence of `placeholder` by the text escaped as one path segment.
  void PathParam(std::string_view placeholder, std::string_view text);
  QueryValues& query() { return query_; }
  HeaderMap& headers() { return headers_; }

  // Reads a success body into the operation's result.
  using Decoder = std::function<ze5::Status(std::string_view body, std::string_view contentType)>;

  // Steps 7 to 12. `body` is null for an operation without a body; `decoder` is null for an
  // operation without a result.
  ApiResult<void> Run(const Body* body, const Decoder& decoder);

  template <class T>
  ApiResult<T> Failed() const {
    ApiResult<T> r;
    r.error = error_;
    return r;
  }

  const APIClient& client() const { return *client_; }

 private:
  const APIClient* client_;
  ze5::Context ctx_;
  OperationInfo op_;
  std::string path_;
  HeaderMap headers_;
  QueryValues query_;
  QueryValues form_;
  ze5::Err error_;
};

// Adds a query parameter: the set value, else the default when there is one (so such a key is
// on every request), else nothing.
template <class T, class D>
void AddQuery(QueryValues& q, std::string_view key, const std::optional<T>& value, const D& fallback) {
  if (value) parameterAddToHeaderOrQuery(q, key, *value, "form", "");
  else parameterAddToHeaderOrQuery(q, key, fallback, "form", "");
}
template <class T>
void AddQuery(QueryValues& q, std::string_view key, const std::optional<T>& value) {
  if (value) parameterAddToHeaderOrQuery(q, key, *value, "form", "");
}

// The required-body failure of step 5 (built out of line: g++ 12 reports a false -Warray-bounds
// when the text concatenation is inlined into the generated operations).
ze5::Err MissingBodyError(std::string_view field);

template <class T>
ApiResult<T> MissingBody(std::string_view field) {
  ApiResult<T> r;
  r.error = MissingBodyError(field);
  return r;
}

}  // namespace ze5api
