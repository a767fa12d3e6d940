#!/usr/bin/env bash
# The upgrade check: scripts/upgrade-check.sh [build-dir] [previous-release-commit]
#
# Builds the previous release's provider from this repository's history (default 6613936, the
# release users have) in a folder of its own under the build dir, builds this tree's provider
# and the check program in the build dir, then runs the check: the previous release applies a
# stack of every resource type and lookup on the fakes (also imported, also with objects
# changed outside), and this release must plan nothing, send no write, refresh clean and
# destroy everything. Prints per type: clean or not, and why. Exits 0 when every type is clean.
#
# Needs what the README's first command installs and makes (the build dir configured);
# `terraform` on PATH. ZE5_UPGRADE_JOBS sets the build's parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:-build}
previous=${2:-6613936}
jobs=${ZE5_UPGRADE_JOBS:-$(nproc 2>/dev/null || echo 2)}

git rev-parse --verify --quiet "$previous^{commit}" >/dev/null || {
  echo "upgrade-check: commit $previous is not in this repository's history" >&2
  exit 2
}
command -v terraform >/dev/null || {
  echo "upgrade-check: terraform is not on PATH" >&2
  exit 2
}

# The previous release: its tree as committed, built with its default options. The folder
# keeps its name between runs so that the compiler cache and ninja reuse what they can.
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
old="$root/$dir/upgrade-previous/$previous"
rm -rf "$old/src"
mkdir -p "$old/src"
git archive "$previous" | tar -x -C "$old/src"
echo "upgrade-check: building the previous release ($previous) in $old" >&2
cmake -S "$old/src" -B "$old/build" -G Ninja >"$old/configure.log" 2>&1 || {
  cat "$old/configure.log" >&2
  exit 2
}
cmake --build "$old/build" -j "$jobs" --target terraform-provider-ze5 >"$old/build.log" 2>&1 || {
  tail -50 "$old/build.log" >&2
  exit 2
}

echo "upgrade-check: building this tree ($(git rev-parse --short HEAD)$(git diff --quiet HEAD || echo ', with changes'))" >&2
cmake --build "$dir" -j "$jobs" --target terraform-provider-ze5 upgrade_check

ZE5_UPGRADE_OLD="$old/build/src/terraform-provider-ze5" \
  ZE5_UPGRADE_NEW="$root/$dir/src/terraform-provider-ze5" \
  "$dir/tests/upgrade/upgrade_check"
