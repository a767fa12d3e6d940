// The text helpers every layer shares: Go's %q quoting, white-space trimming and ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ze5 {

// Go's %q of a text (strconv.Quote): double quotes around it; `"` and `\` escaped; \a \b \f \n
// \r \t \v; \xNN for other ASCII controls and for each byte that is not valid UTF-8; \uNNNN or
// \UNNNNNNNN for characters that are not printable (IsPrint); printable characters as they are.
std::string Quote(std::string_view s);

// The longest prefix of a value that a diagnostic quotes: enough to recognise it, small enough that
// a refused 10 MB value does not flood a terminal.
inline constexpr std::size_t kQuotePrefixBytes = 256;

// Quote(s) when `s` has at most `max_bytes` bytes; otherwise Quote of its first `max_bytes`
// bytes (cut back to a whole UTF-8 character), followed by "... (N bytes in all)".
std::string QuoteBounded(std::string_view s, std::size_t max_bytes = kQuotePrefixBytes);

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string TrimSpace(std::string_view s);

// `s` with the ASCII letters in lower case; other bytes unchanged.
std::string ToLower(std::string_view s);

// Whether `a` and `b` are equal ignoring ASCII case (header names, statuses, media types).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ze5
