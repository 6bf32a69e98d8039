#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's archive.
# Idempotent: when every package is already present it returns at once.
# Runs as root on a bare Debian 12 image.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git python3
  clang lld libclang-rt-14-dev
  libsdl2-dev libfreetype-dev libimgui-dev libxxhash-dev xxhash nlohmann-json3-dev
  libconcurrentqueue-dev libzstd-dev zlib1g-dev libstb-dev libfmt-dev
  libvulkan-dev libvulkan-volk-dev vulkan-validationlayers vulkan-tools
  glslang-tools spirv-tools spirv-headers libshaderc-dev libasmjit-dev
  zip unzip zstd librsvg2-dev libcairo2-dev libarchive-dev xvfb x11-utils xdotool imagemagick
  gcc-mips-linux-gnu binutils-mips-linux-gnu qemu-user
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev directx-headers-dev wine64 libvkd3d1
  libgtest-dev libgmock-dev libbenchmark-dev zenity fonts-dejavu-core
  fonts-lato fonts-symbola python3-fonttools libxtst-dev linux-perf
  chromium
)
# Mesa's software Vulkan driver must be the backports build (descriptor indexing).
BACKPORTS_PACKAGES=(mesa-vulkan-drivers)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
mesa_ok=0
if dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | grep -q 'bpo'; then mesa_ok=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $mesa_ok -eq 1 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]} mesa-vulkan-drivers/backports); run as root" >&2
  exit 1
fi

# Add bookworm-backports by reusing the URIs and Signed-By lines of the machine's own
# Debian source entry (the first stanza that serves the plain bookworm suite).
source "$(dirname "$0")/debian_sources.sh"
bp=/etc/apt/sources.list.d/zovi-backports.sources
if [ ! -f "$bp" ] && ! debian_source_entry deb bookworm-backports "$bp"; then
  echo "setup: cannot add bookworm-backports" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ $mesa_ok -eq 0 ]; then
  apt-get install -y -q --no-install-recommends -t bookworm-backports "${BACKPORTS_PACKAGES[@]}"
fi
echo "setup: done"
