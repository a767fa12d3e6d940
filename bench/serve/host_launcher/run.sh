#!/usr/bin/env bash
# The start-up figures as the host itself measures them: builds a launcher on the host's own
# plug-in client library (Debian's golang-github-hashicorp-go-plugin-dev 1.0.1, Go, grpc-go) and
# a minimal Go plug-in for comparison, then starts each binary as the host does, alternating:
#
#   bash bench/serve/host_launcher/run.sh [runs=21] [binary ...]   (default: this build's binary)
#
# Per binary: process start -> handshake line, -> connection ready, -> first schema answer, and
# Kill() -> exit (Shutdown, the connection closed, the process reaped), medians with min and
# max. "start->..." figures also hold the host's own certificate generation before it starts
# the plug-in. Not part of the test suite; it installs the Debian packages it needs (root or
# sudo) and builds into build/host_launcher.
set -euo pipefail
cd "$(dirname "$0")/../../.."
runs=${1:-21}
shift || true
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=(build/src/terraform-provider-ze5)

packages=(golang-go golang-github-hashicorp-go-plugin-dev golang-google-grpc-dev
          golang-github-golang-protobuf-1-5-dev golang-google-genproto-dev golang-golang-x-net-dev)
missing=()
for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

out=$PWD/build/host_launcher
mkdir -p "$out"
export GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE=$out/gocache
(cd bench/serve/host_launcher/launcher && go build -o "$out/launcher" .)
(cd bench/serve/host_launcher/minimal && go build -o "$out/minimal-plugin" .)
exec "$out/launcher" "$runs" "${binaries[@]}" "$out/minimal-plugin"
