// MIME sniffing of raw body bytes (the WHATWG algorithm as HTTP libraries apply it to the first
// 512 bytes), for a bytes body sent without a preset Content-Type.
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/runtime/client.h"

namespace ze5api {

namespace {

constexpr std::size_t kSniffLen = 512;

// Decides how much leading space is skipped before the markup signatures.
bool IsWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }
bool IsTT(unsigned char c) { return c == ' ' || c == '>'; }  // a tag-terminating byte

// substr shortens itself to the data at hand, so input shorter than the signature compares unequal
// without a separate length check.
bool Prefix(std::string_view data, std::string_view sig) { return data.substr(0, sig.size()) == sig; }

// A signature with a mask: data[i] & mask[i] must equal pattern[i].
bool Masked(std::string_view data, std::string_view mask, std::string_view pattern) {
  // Guards the indexing below. The mask must be at least as long as the pattern, which is not
  // checked.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A zero mask byte makes its position a wildcard, provided that the pattern holds zero there
    // too.
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// An HTML signature, letters compared without case, followed by a tag-terminating byte.
bool HTMLSig(std::string_view data, std::string_view sig) {
  // The extra byte is the terminator read after the loop.
  if (data.size() < sig.size() + 1) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Data is raised to upper case only where the signature has a letter, so signatures must be
    // written in capitals.
    if (std::isalpha(static_cast<unsigned char>(sig[i]))) c = static_cast<unsigned char>(std::toupper(c));
    if (c != static_cast<unsigned char>(sig[i])) return false;
  }
  // The terminator keeps short tags from matching longer ones: "<B" accepts "<b>" but not
  // "<body>", which has its own entry.
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

// Reads the first four bytes as a big-endian box size, then looks for a brand starting with "mp4"
// in four-byte steps. A box of 24 bytes is searched at offsets 8, 16 and 20.
bool MP4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  const std::uint32_t box = u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
  // Keeps every offset in the loop inside the data. As the input is already cut to 512 bytes, a
  // larger box is never recognised.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (std::size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

// The first matching signature wins, and the scan for control bytes decides only when none does.
// Every test sees just the shortened data.
std::string SniffContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  std::size_t ws = 0;
  while (ws < data.size() && IsWS(static_cast<unsigned char>(data[ws]))) ++ws;
  // Only the markup tests skip leading white space; the signatures after them must start at the
  // very first byte.
  const std::string_view text = data.substr(ws);
  static constexpr std::array<std::string_view, 17> kHTML = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto sig : kHTML) {
    if (HTMLSig(text, sig)) return "text/html; charset=utf-8";
  }
  if (Prefix(text, "<?xml")) return "text/xml; charset=utf-8";

  using namespace std::string_view_literals;
  if (Prefix(data, "%PDF-")) return "application/pdf";
  if (Prefix(data, "%!PS-Adobe-")) return "application/postscript";
  if (Prefix(data, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (Prefix(data, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (Prefix(data, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";
  // The sv suffix keeps the zero bytes. As a plain literal this signature would end at its first
  // zero, become empty and match any data.
  if (Prefix(data, "\x00\x00\x01\x00"sv) || Prefix(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (Prefix(data, "BM")) return "image/bmp";
  if (Prefix(data, "GIF87a") || Prefix(data, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length, which varies, so they are masked out. The text from byte 8
  // on tells WebP from the AVI and WAVE forms tested below.
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv)) {
    return "image/webp";
  }
  if (Prefix(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (Prefix(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  // The literal is split because a hex escape takes in every hex digit that follows: "\x00A" would
  // be read as one character. The AVI and wasm signatures are split for the same reason.
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00" "AIFF"sv)) {
    return "audio/aiff";
  }
  if (Prefix(data, "ID3")) return "audio/mpeg";
  if (Prefix(data, "OggS\x00"sv)) return "application/ogg";
  if (Prefix(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00" "AVI "sv)) {
    return "video/avi";
  }
  if (Masked(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv)) {
    return "audio/wave";
  }
  if (MP4(data)) return "video/mp4";
  if (Prefix(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  // This signature sits at offset 34, so the size test must come first: substr throws when the
  // offset lies past the end.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (Prefix(data, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (Prefix(data, "OTTO")) return "font/otf";
  if (Prefix(data, "ttcf")) return "font/collection";
  if (Prefix(data, "wOFF")) return "font/woff";
  if (Prefix(data, "wOF2")) return "font/woff2";
  if (Prefix(data, "\x1F\x8B\x08"sv)) return "application/x-gzip";
  if (Prefix(data, "PK\x03\x04"sv)) return "application/zip";
  if (Prefix(data, "Rar!\x1A\x07\x00"sv) || Prefix(data, "Rar!\x1A\x07\x01\x00"sv)) {
    return "application/x-rar-compressed";
  }
  if (Prefix(data, "\x00" "asm"sv)) return "application/wasm";

  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and escape count as text; the other control bytes
    // below 0x20 mean binary. Bytes from 0x80 up pass, so UTF-8 text stays text, and empty data
    // also ends as plain text.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace ze5api
