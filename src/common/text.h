// The text helpers every layer shares: Go's %q quoting, white-space trimming and ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace ze5 {

// Go's %q of a text (strconv.Quote): double quotes around it; `"` and `\` escaped; \a \b \f \n
// \r \t \v; \xNN for other ASCII controls and for each byte that is not valid UTF-8; \uNNNN or
// \UNNNNNNNN for characters that are not printable (IsPrint); printable characters as they are.
std::string Quote(std::string_view s);

// `s` without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string TrimSpace(std::string_view s);

// `s` with the ASCII letters in lower case; other bytes unchanged.
std::string ToLower(std::string_view s);

// Whether `a` and `b` are equal ignoring ASCII case (header names, statuses, media types).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ze5
