#!/usr/bin/env bash
# Builds the tests of the serving code, the request contexts and the HTTP transport, and the
# provider binary, with ThreadSanitizer and runs them:
#   scripts/tsan.sh [build-dir] [ctest arguments...]
# Debian's gRPC, abseil and OpenSSL are not built with the sanitizer, so it cannot see their
# locks: ignore_noninstrumented_modules leaves out what their own code does (memory it moves or
# frees through the sanitizer's interceptors), and only instrumented code is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-tsan}
shift || true
jobs=${JOBS:-3}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -G Ninja -DZE5_TSAN=ON -DZE5_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" --target serve_unit_test serve_e2e_test common_test http_test terraform-provider-ze5
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=error \
  -R '^(ServeE2E|Acceptor|RelayThreads|TlsRelay|TlsContext|P256Key|Handshake|Certificate|Log|CallStats|StartupTimeline|RefusalLog|Context|CurlTransport|Client)\.' "$@"
