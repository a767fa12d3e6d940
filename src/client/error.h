// The platform client's error record and how a failed answer becomes one.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/text.h"

namespace ze5::client {

// A failure of the platform (an answer with status 300 or above) or of the exchange with it
// (Status 0). Travels as the payload of a ze5::Err whose text is Text(); find it anywhere in a
// wrapped chain with `err.As<client::Error>()`.
struct Error {
  int Status = 0;
  std::string Code;
  std::string Message;
  std::string Upstream;  // key of the nested error object that held a "message", if any

  // "%s (HTTP %d)"; without an answer (Status 0) the message alone: "HTTP 0" would claim a
  // status that no one sent.
  std::string Text() const;
  Err ToErr() const { return Err::With(Text(), *this); }
  friend bool operator==(const Error&, const Error&) = default;
};

// JSON keys "status", "code", "message", "upstream" (the last omitted when empty).
void to_json(nlohmann::json& j, const Error& e);

// The platform Error carried by `err` or one of its causes, or nullptr.
inline const Error* AsError(const Err& err) { return err.As<Error>(); }

// Whether err is, or wraps, a platform Error with status 404: the object is gone.
bool IsNotFound(const Err& err);
// Whether err is, or wraps, a platform Error with status 409: the object's identity is taken, or
// its state refuses the request for now.
bool IsConflict(const Err& err);

// The mark of an answer the platform gave with a 2xx status whose body could not be decoded:
// the request took effect, only its answer is unknown.
struct UndecodedAnswer {};
// Whether err is, or wraps, such an answer (also a platform Error carrying a 2xx status).
bool IsUndecodedAnswer(const Err& err);

// The client's error for a failure that carries http::BodyReadError (the answer's header block
// had arrived, its body could not be read whole), or an empty Err for any other failure. It is
// an Error with the answer's status, so for a 2xx IsUndecodedAnswer holds: the platform took the
// request and only its answer is lost. Its message names the call ("POST /v1/networks") and says
// why the body could not be read.
Err UnreadAnswer(const Err& err);

// The snake-case code for an HTTP status ("not_found", "upstream_error", ...).
std::string CodeForStatus(int status);
// The standard reason phrase of a status ("Not Found"), "" when it has none.
std::string StatusText(int status);

// The Error of an answer with status 300 or above. Only the first kErrorBodyBytes of the body are
// looked at (the transport reads no more of an error answer); `cut` says the body had more. The
// message is bounded (CutMessage) and, where it is the body's own text, has its secret fields
// taken out.
Error parseErrorBody(std::string_view body, int status, bool cut = false);
inline constexpr std::size_t kErrorBodyBytes = 256u << 10;

// Whether err is, or wraps, a 400 that says the volume is already detached.
bool IsAlreadyDetached(const Err& err);

// The first max_bytes bytes of s (fewer when a UTF-8 sequence would be split there) followed by
// "…" when s is longer; s itself otherwise.
std::string CutText(std::string_view s, std::size_t max_bytes);

// How much of a platform's message an error shows: enough for any real one, while a message of
// megabytes cannot flood a terminal or a CI log.
inline constexpr std::size_t kMessageBytes = 4096;
// CutText that says what it left out: "…" and " (N more bytes not shown)" when s is longer.
std::string CutMessage(std::string_view s, std::size_t max_bytes = kMessageBytes);
using ze5::TrimSpace;

}  // namespace ze5::client
