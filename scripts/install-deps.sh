#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Works as root or through sudo; installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n qt6-qpa-plugins
  libqt6svg6 libgl-dev libvulkan-dev libxkbcommon-dev
  qcoro-qt6-dev
  libgrpc++-dev libgrpc-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libsqlite3-dev libsqlitecpp-dev
  libssl-dev openssl ca-certificates
  libzint-dev
  libxml2-dev libxmlsec1-dev libxmlsec1-openssl xmlsec1 libzxing-dev
  libsecret-1-dev
  libfontconfig-dev libxcb1-dev
  libarchive-dev
  dbus-daemon gnome-keyring xvfb
  fonts-material-design-icons-iconfont fonts-dejavu-core fonts-noto-color-emoji
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev lld
)

# One query for all packages (a query per package takes seconds on a busy machine).
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)
declare -A have=()
while read -r name; do [[ -n "$name" ]] && have[$name]=1; done <<<"$installed"
missing=()
for p in "${PACKAGES[@]}"; do
  [[ -n "${have[$p]:-}" ]] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
