// Reading a small local file that a setting names (a certificate bundle, say): only a regular
// file, never more than a bound, and never blocking in open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ze5 {

// The whole content of the regular file at `path`, when it holds at most `max_bytes` bytes.
// Fails, with the path in the text, on a path holding a NUL byte, a file that cannot be
// opened, anything but a regular file (a directory, a FIFO, a device such as /dev/zero, a
// socket) and a file beyond `max_bytes`. Memory and time stay within `max_bytes`, whatever the
// path names: a FIFO is refused without waiting for a writer, a large file without reading it.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes);

// A path as an error text shows it: as it is when short and free of control characters,
// otherwise quoted and cut to a bounded prefix.
std::string PathInText(std::string_view path);

}  // namespace ze5
