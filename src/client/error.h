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

  std::string Text() const;  // "%s (HTTP %d)"
  Err ToErr() const { return Err::With(Text(), *this); }
  friend bool operator==(const Error&, const Error&) = default;
};

// JSON keys "status", "code", "message", "upstream" (the last omitted when empty).
void to_json(nlohmann::json& j, const Error& e);

// The platform Error carried by `err` or one of its causes, or nullptr.
inline const Error* AsError(const Err& err) { return err.As<Error>(); }

// Whether err is, or wraps, a platform Error with status 404: the object is gone.
bool IsNotFound(const Err& err);

// The mark of an answer the platform gave with a 2xx status whose body could not be decoded:
// the request took effect, only its answer is unknown.
struct UndecodedAnswer {};
// Whether err is, or wraps, such an answer (also a platform Error carrying a 2xx status).
bool IsUndecodedAnswer(const Err& err);

// The snake-case code for an HTTP status ("not_found", "upstream_error", ...).
std::string CodeForStatus(int status);
// The standard reason phrase of a status ("Not Found"), "" when it has none.
std::string StatusText(int status);

Error parseErrorBody(std::string_view body, int status);

// Whether err is, or wraps, a 400 that says the volume is already detached.
bool IsAlreadyDetached(const Err& err);

// The first max_bytes bytes of s (fewer when a UTF-8 sequence would be split there) followed by
// "…" when s is longer; s itself otherwise.
std::string CutText(std::string_view s, std::size_t max_bytes);
using ze5::TrimSpace;

}  // namespace ze5::client
