// How failures of the generated SDK's operations become the client's Error.
#pragma once

#include <optional>

#include "client/error.h"
#include "common/result.h"
#include "http/http.h"

namespace ze5::client {

// The client's terms for an SDK failure: an answer whose body could not be read whole gives
// UnreadAnswer; an SDK error record gives parseErrorBody of its raw body (with the answer's
// status, 0 without one), except for a 2xx, whose body is never quoted; no answer gives a
// connection_error; any other failure keeps its text under the answer's status.
Err sdkError(const Err& err, const std::optional<http::Response>& response);

}  // namespace ze5::client
