/*
 * Writes and reads DER elements, each a tag byte, a length and the content. Writing goes from the
 * inside out: each function returns a finished string for the caller to nest in the next, and Tlv
 * works out the length. Read takes one element off the front and returns views into the caller's
 * buffer, which must outlive them.
 */
#include "framework/serve/der.h"

namespace ze5::serve::der {

std::string Tlv(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  size_t len = content.size();
  if (len < 0x80) {
    out += static_cast<char>(len);
  } else {
    std::string bytes;
    // The length's bytes, highest first, behind a byte that counts them: 300 is 0x012c and becomes
    // 82 01 2c.
    for (; len > 0; len >>= 8) bytes.insert(bytes.begin(), static_cast<char>(len & 0xff));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
  }
  out += content;
  return out;
}

std::string Constructed(unsigned char tag, std::initializer_list<std::string_view> parts) {
  std::string content;
  for (std::string_view p : parts) content += p;
  return Tlv(tag, content);
}

std::string UnsignedInteger(std::string_view big_endian) {
  while (big_endian.size() > 1 && big_endian[0] == '\0') big_endian.remove_prefix(1);
  // The length is given because "\0" alone would convert to an empty view; zero needs one content
  // byte.
  std::string content(big_endian.empty() ? std::string_view("\0", 1) : big_endian);
  // A set top bit would read as negative.
  if (static_cast<unsigned char>(content[0]) & 0x80) content.insert(content.begin(), '\0');
  return Tlv(kInteger, content);
}

std::string BitString(std::string_view bytes) {
  std::string content(1, '\0');  // no unused bits
  content += bytes;
  return Tlv(kBitString, content);
}

std::optional<Element> Read(std::string_view der) {
  if (der.size() < 2) return std::nullopt;
  Element e;
  e.tag = static_cast<unsigned char>(der[0]);
  if ((e.tag & 0x1f) == 0x1f) return std::nullopt;  // multi-byte tags: not needed here
  auto first = static_cast<unsigned char>(der[1]);
  size_t pos = 2;
  size_t len = first;
  if (first & 0x80) {
    size_t count = first & 0x7f;
    // A count of 0 means indefinite length, which DER forbids; a larger one than size_t holds
    // would overflow `len`.
    if (count == 0 || count > sizeof(size_t) || der.size() < pos + count) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = len << 8 | static_cast<unsigned char>(der[pos + i]);
    pos += count;
    // DER: the shortest length form, no leading zero byte.
    if (len < 0x80 || static_cast<unsigned char>(der[2]) == 0) return std::nullopt;
  }
  // Subtracting cannot wrap, as pos is within the input; pos + len could.
  if (der.size() - pos < len) return std::nullopt;
  e.content = der.substr(pos, len);
  e.rest = der.substr(pos + len);
  return e;
}

}  // namespace ze5::serve::der
