#!/usr/bin/env bash
# Installs what building and testing need, from Debian 12's packages.
# Idempotent, and quiet when everything is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ca-certificates openssl
  libcurl4-openssl-dev libexpat1-dev zlib1g-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nghttp2-server
  clang-14 libclang-rt-14-dev clang-format
  scdoc dpkg-dev man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
