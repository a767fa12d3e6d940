#include "client/sdk_adapter.h"

#include "client/client.h"
#include "client/whoami.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/errors.h"

namespace ze5::client {

Err sdkError(const Err& err, const std::optional<http::Response>& response) {
  const int status = response ? response->status : 0;
  if (const auto* sdk = err.As<ze5api::GenericOpenAPIError>()) {
    return parseErrorBody(sdk->Body(), status).ToErr();
  }
  if (status < 1) return Error{0, "connection_error", err.text(), ""}.ToErr();
  return Error{status, CodeForStatus(status), err.text(), ""}.ToErr();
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
