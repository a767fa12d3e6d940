#include "client/sdk_adapter.h"

#include "client/client.h"
#include "client/whoami.h"
#include "common/redact.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/errors.h"

namespace ze5::client {

Err sdkError(const Err& err, const std::optional<http::Response>& response) {
  if (Err unread = UnreadAnswer(err)) return unread;
  const int status = response ? response->status : 0;
  if (const auto* sdk = err.As<ze5api::GenericOpenAPIError>()) {
    if (status >= 200 && status < 300) {
      // The request took effect; only its answer is unusable. That answer may carry what the
      // platform shows once (a new credential's secret), so none of it is quoted: the decoder's
      // words only, without their echo of the input.
      std::string answered = std::to_string(status);
      if (const std::string reason = response->reason.empty() ? StatusText(status) : response->reason; !reason.empty()) {
        answered += " " + reason;
      }
      return Error{status, CodeForStatus(status),
                   "the platform answered " + answered +
                       ", so the request took effect, but its answer could not be decoded: " +
                       CutMessage(WithoutInputEcho(sdk->Error())),
                   ""}
          .ToErr();
    }
    return parseErrorBody(sdk->Body(), status, response && response->truncated).ToErr();
  }
  if (status < 1) return Error{0, "connection_error", CutMessage(err.text()), ""}.ToErr();
  return Error{status, CodeForStatus(status), CutMessage(WithoutInputEcho(err.text())), ""}.ToErr();
}

Result<client::Whoami> Client::Whoami(const Context& ctx) const {
  auto answer = sdk_->AuthAPI.WhoamiV1WhoamiGet(ctx).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  client::Whoami who;
  if (auto st = remarshal(answer.value, who); !st) {
    return Fail(Err::Wrap("decode whoami: " + st.error().text(), st.error()));
  }
  return who;
}

}  // namespace ze5::client
