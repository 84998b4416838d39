#!/usr/bin/env bash
# Installs what is missing from Debian 12's packages: what building and
# running sitegauge needs, and with --test also what testing adds.
# Idempotent, and quiet when everything is already there.
# Usage: scripts/setup.sh [--test]   (run.sh uses the first form, test.sh the second)
set -euo pipefail

# Building the tool, its manual pages and the sample site's server, running
# the tool, and packaging it (dpkg-shlibdeps, which needs file, reads the
# package's dependencies).
build_packages=(
  cmake g++ make pkg-config scdoc dpkg-dev file
  libcurl4-openssl-dev libexpat1-dev zlib1g-dev libcpp-httplib-dev libssl-dev libidn2-dev
  ca-certificates
)

# What testing adds: test and benchmark libraries, the servers and tools the
# tests start (man-db for the package test, chromium and npm for the
# report page's browser tests and their accessibility check, cmark-gfm and
# junitparser to read the viewer's CI formats back, git for the version
# tests, which compare the programs' version with the checkout's commit),
# clang for the fuzz targets, the format check.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  nghttp2-server openssl python3-h2
  nginx apache2 lighttpd lighttpd-mod-openssl h2o caddy
  clang-14 libclang-rt-14-dev clang-format
  man-db
  chromium nodejs
  cmark-gfm python3-junitparser
  git
)

packages=("${build_packages[@]}")
case "${1:-}" in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--test]" >&2
    exit 2
    ;;
esac

# One query for all; a package dpkg has never heard of is simply not listed.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  # The tests start their own servers on free loopback ports. Installing
  # nginx or Apache must not start the system's copies, which would take port
  # 80 (and the second to start would fail its install), so services stay
  # down for the install unless the machine already has a policy of its own.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests check the report page with axe-core, kept in the
# project's own ignored .cache/ at a fixed version.
if [ "${1:-}" = "--test" ]; then
  axe_version=4.14.1
  axe_dir=.cache/axe-core
  cd "$(dirname "$0")/.."
  # Some builds of nodejs carry npm; Debian's own has it apart.
  if ! command -v npm >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  if ! grep -qs "\"version\": \"$axe_version\"" "$axe_dir/node_modules/axe-core/package.json"; then
    echo "Installing: axe-core@$axe_version (npm)" >&2
    mkdir -p "$axe_dir"
    npm install --prefix "$axe_dir" --no-audit --no-fund --silent "axe-core@$axe_version" >/dev/null
  fi
fi
