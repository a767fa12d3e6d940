// Lines for the host's log. The host reads our stderr line by line and keeps the level of a
// line that starts with "[TRACE]", "[DEBUG]", "[INFO]", "[WARN]" or "[ERROR]"; anything else
// lands at DEBUG. Never pass secrets here: the host may write these lines to a file.
#pragma once

#include <string>
#include <string_view>

namespace ze5::serve {

void LogDebug(std::string_view message);
void LogInfo(std::string_view message);
void LogWarn(std::string_view message);
void LogError(std::string_view message);

// The fatal logger's line: "2006/01/02 15:04:05 message" in local time, as a Go program's
// standard logger writes it. The caller exits with status 1 afterwards.
std::string FatalLine(std::string_view message);
void LogFatal(std::string_view message);

}  // namespace ze5::serve
