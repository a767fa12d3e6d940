// Just enough ASN.1 DER to write the plug-in's certificate and key, and to check the shape of
// the host's certificate, without starting a crypto library's machinery before the handshake.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace ze5::serve::der {

enum Tag : unsigned char {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kOid = 0x06,
  kUtf8String = 0x0c,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
};

// Context-specific tags: [n] EXPLICIT (constructed) and [n] IMPLICIT of a primitive type.
constexpr unsigned char Explicit(int n) { return static_cast<unsigned char>(0xa0 | n); }
constexpr unsigned char Implicit(int n) { return static_cast<unsigned char>(0x80 | n); }

// One element: tag, definite length, content.
std::string Tlv(unsigned char tag, std::string_view content);
// The elements one after the other inside a SEQUENCE (or any constructed tag).
std::string Constructed(unsigned char tag, std::initializer_list<std::string_view> parts);
inline std::string Sequence(std::initializer_list<std::string_view> parts) {
  return Constructed(kSequence, parts);
}
// A non-negative INTEGER from big-endian bytes, in its shortest form.
std::string UnsignedInteger(std::string_view big_endian);
// A BIT STRING holding whole bytes.
std::string BitString(std::string_view bytes);

struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view rest;  // what follows the element
};

// Reads the element at the start of `der`: single-byte tags, definite lengths in their
// shortest form. Fails when the length runs past the end.
std::optional<Element> Read(std::string_view der);

}  // namespace ze5::serve::der
