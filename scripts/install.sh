#!/usr/bin/env bash
# Installs the built provider where Terraform and OpenTofu find it without a registry: the
# implied local mirror ~/.terraform.d/plugins (unpacked layout), then prints the
# dev_overrides CLI configuration that uses the build folder directly instead.
#   scripts/install.sh [build-dir]        (TF_PLUGIN_DIR overrides the mirror folder)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
binary="$dir/src/terraform-provider-ze5"
if [ ! -x "$binary" ]; then
  echo "install.sh: $binary is missing; build first: bash scripts/build.sh $dir" >&2
  exit 1
fi

host=$(sed -n 's/^ZE5_REGISTRY_HOST:STRING=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
host=${host:-registry.terraform.io}
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$dir/CMakeCache.txt")
case "$(uname -m)" in
  x86_64) arch=amd64 ;;
  aarch64 | arm64) arch=arm64 ;;
  *) arch=$(uname -m) ;;
esac
mirror=${TF_PLUGIN_DIR:-$HOME/.terraform.d/plugins}
target="$mirror/$host/Velquara/ze5/$version/linux_$arch"
mkdir -p "$target"
install -m 0755 -s "$binary" "$target/terraform-provider-ze5_v$version"
echo "installed $target/terraform-provider-ze5_v$version"

cat <<SNIPPET

Use it from a configuration with
  terraform { required_providers { ze5 = { source = "$host/Velquara/ze5", version = "$version" } } }
and run 'terraform init' (the local mirror is searched before the registry).

Or skip init and use the build folder directly: put this in a CLI configuration file
(~/.terraformrc, or any file named by TF_CLI_CONFIG_FILE):

provider_installation {
  dev_overrides {
    "$host/Velquara/ze5" = "$(cd "$dir/src" && pwd)"
  }
  direct {}
}
SNIPPET
