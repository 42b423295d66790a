#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# quick when everything is present: apt-get runs only for missing packages.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev
  espeak-ng sox
  libasound2-dev
  libssl-dev openssl ca-certificates
  unixodbc unixodbc-dev libsqliteodbc odbc-mariadb libmariadb-dev freetds-dev
  mariadb-server mariadb-client libsqlite3-dev
  libespeak-ng-dev libsoxr-dev libopencc-dev libopencc-data unicode-data libbz2-dev
  unifont libtiff-tools
  chromium curl
  libhiredis-dev redis-server
  libsofia-sip-ua-dev sip-tester
  sqlite3 libxml2-utils
  prometheus-cpp-dev prometheus
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium through playwright-core from npm (no browser
# download of its own). Installed once, globally; nothing is fetched when it is present.
PLAYWRIGHT_CORE_VERSION=1.65.1
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  # Debian's node and npm; a machine that has node from elsewhere keeps it.
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! NODE_PATH=$(npm root -g 2>/dev/null) node -e "require('playwright-core')" >/dev/null 2>&1; then
  echo "installing: playwright-core@$PLAYWRIGHT_CORE_VERSION (npm)"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO npm install -g --no-fund --no-audit "playwright-core@$PLAYWRIGHT_CORE_VERSION"
fi
