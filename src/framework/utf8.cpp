/*
 * Copies whole valid sequences and replaces bad bytes one by one, so two stray bytes yield two
 * U+FFFD.
 */
#include "framework/utf8.h"

#include "common/utf8.h"

namespace tf {

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = ze5::Utf8SequenceLength(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace tf
