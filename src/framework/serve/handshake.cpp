/*
 * Checks and builds the texts that plug-in and host exchange at start-up: the cookie, the protocol
 * version, the handshake line, and the reattach JSON with its shell instructions for debug mode.
 * The functions share no state and do no input or output; the caller passes in the environment's
 * values and prints what comes back.
 */
#include "framework/serve/handshake.h"

#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace ze5::serve {
Status CheckMagicCookie(std::optional<std::string_view> value) {
  if (value && *value == kMagicCookieValue) return {};
  return Fail(
      "This binary is a plug-in of Terraform and OpenTofu and is not meant to be executed "
      "directly. Run terraform or tofu, which start it themselves. (The host's magic cookie " +
      std::string(kMagicCookieKey) + " is " + (value ? "wrong" : "not set") + ".)");
}

Result<int> NegotiateProtocolVersion(std::optional<std::string_view> offer, int ours) {
  // An offer of nothing but blanks counts as no offer.
  if (!offer || TrimSpace(*offer).empty()) return ours;
  std::string_view rest = *offer;
  while (true) {
    size_t comma = rest.find(',');
    // A named string, because from_chars returns a pointer into it that is compared below. For the
    // last item comma is npos, and substr takes all that is left.
    const std::string item = TrimSpace(rest.substr(0, comma));
    int version = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), version);
    // The whole item must be a number: "6x" is passed over, not read as 6. With ours = 6, the
    // offer "5, 6" fails on its first item and matches on the second, once trimmed.
    if (ec == std::errc() && end == item.data() + item.size() && version == ours) return ours;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const std::string v = std::to_string(ours);
  return Fail("unsupported plug-in protocol: the host offers versions \"" + std::string(*offer) +
              "\" (PLUGIN_PROTOCOL_VERSIONS), this provider serves protocol " + v +
              " only; use a Terraform or OpenTofu release that supports protocol " + v);
}

std::string HandshakeLine(int protocol_version, std::string_view network,
                          std::string_view address, std::string_view server_cert) {
  std::string line = std::to_string(kCoreProtocolVersion) + "|" +
                     std::to_string(protocol_version) + "|";
  line.append(network).append("|").append(address).append("|grpc|").append(server_cert);
  line.push_back('\n');
  return line;
}

std::string ReattachJson(std::string_view provider_address, int protocol_version, long pid,
                         std::string_view network, std::string_view address) {
  // Without "ProtocolVersion" the host assumes protocol 5. "Test" keeps the host from
  // killing a process it did not start.
  nlohmann::json config = {
      {"Protocol", "grpc"},
      {"ProtocolVersion", protocol_version},
      {"Pid", pid},
      {"Test", true},
      {"Addr", {{"Network", network}, {"String", address}}},
  };
  // Keyed by provider address, since the variable can list several providers.
  nlohmann::json all = nlohmann::json::object();
  all[std::string(provider_address)] = std::move(config);
  return all.dump();
}

std::string ReattachInstructions(std::string_view reattach_json) {
  // Single-quoted for a POSIX shell; a quote inside becomes '\''.
  std::string quoted = "'";
  for (char c : reattach_json) {
    if (c == '\'') {
      // Closes the quoted string, adds an escaped quote and opens a new one: it's becomes
      // 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS "
         "environment variable with the following:\n\n\tTF_REATTACH_PROVIDERS=" +
         quoted + "\n\n";
}

}  // namespace ze5::serve
