#include "sdk/runtime/operation.h"

#include "sdk/generated/models.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/url.h"

namespace ze5api {

std::string StatusText(const ze5::http::Response& resp) {
  return std::to_string(resp.status) + (resp.reason.empty() ? "" : " " + resp.reason);
}

OperationCall::OperationCall(const service& svc, const ze5::Context& ctx, const OperationInfo& op)
    : client_(svc.client), ctx_(ctx), op_(op) {
  auto base = client_->GetConfig()->ServerURLWithContext(&ctx_, op_.id);
  if (!base) {
    error_ = GenericOpenAPIError("", base.error().text()).ToErr();
    return;
  }
  path_ = *base + std::string(op_.path);
}

void OperationCall::PathParam(std::string_view placeholder, std::string_view text) {
  const std::string escaped = PathEscape(text);
  for (std::size_t p = path_.find(placeholder); p != std::string::npos; p = path_.find(placeholder, p + escaped.size())) {
    path_.replace(p, placeholder.size(), escaped);
  }
}

ApiResult<void> OperationCall::Run(const Body* body, const Decoder& decoder) {
  ApiResult<void> out;

  // 7. Content type and accept.
  const std::string contentType =
      selectHeaderContentType(body ? std::vector<std::string>{"application/json"} : std::vector<std::string>{});
  if (!contentType.empty()) headers_["Content-Type"] = contentType;
  const std::string accept = selectHeaderAccept({"application/json"});
  if (!accept.empty()) headers_["Accept"] = accept;

  // 8. Prepare.
  auto req = client_->prepareRequest(&ctx_, path_, op_.method, body, headers_, query_, form_, {});
  if (!req) {
    out.error = req.error();
    return out;
  }

  // 9. Send.
  CallResult call = client_->callAPI(*req);
  if (call.error || !call.response) {
    out.response = std::move(call.response);
    out.error = call.error ? call.error : ze5::Err("no response");
    return out;
  }
  out.response = std::move(call.response);
  const ze5::http::Response& resp = *out.response;

  // 10. Read. The body is held whole and stays readable from the response. A success body the
  // transport had to cut is a failed read: decoding a prefix could pass off partial data as the
  // answer. (The HTTP client already fails those; an error answer's prefix still tells why.)
  if (resp.truncated && resp.status < 300) {
    out.error = ze5::Err("read response body: the body was cut at the transport's read limit");
    return out;
  }
  const std::string& bytes = resp.body;
  const std::string responseType = resp.headers.Get("Content-Type");
  // What an error record keeps of the body: what an error message can use, not a second copy
  // of a large answer.
  auto kept = [&bytes] { return bytes.substr(0, ze5::http::kMaxErrorAnswerBytes); };

  // 11. Status 300 or more.
  if (resp.status >= 300) {
    const std::string status = StatusText(resp);
    if (resp.status == 422 && op_.decode422) {
      HTTPValidationError v;
      if (auto st = client_->decode(v, bytes, responseType); !st) {
        out.error = GenericOpenAPIError(kept(), st.error().text()).ToErr();
      } else {
        out.error = GenericOpenAPIError(kept(), formatErrorMessage(status, &v), v).ToErr();
      }
      return out;
    }
    out.error = GenericOpenAPIError(kept(), status).ToErr();
    return out;
  }

  // 12. Success.
  if (decoder) {
    if (auto st = decoder(bytes, responseType); !st) {
      out.error = GenericOpenAPIError(kept(), st.error().text()).ToErr();
    }
  }
  return out;
}

ze5::Err MissingBodyError(std::string_view field) {
  return reportError(std::string(field) + " is required and must be specified");
}

}  // namespace ze5api
