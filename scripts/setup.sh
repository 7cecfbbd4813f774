#!/usr/bin/env bash
# Installs everything Quorvane needs to build, run and test, from Debian's
# packages and the npm registry. Safe to run again; quiet when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git ripgrep lld
  libsqlite3-dev nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev libssl-dev
  libre2-dev libicu-dev libarchive-dev libbrotli-dev zlib1g-dev libfmt-dev libsecret-1-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libxcb1-dev libxcb-composite0-dev libpng-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-19 libclang-rt-19-dev
  nodejs npm chromium xvfb xauth gnome-keyring dbus-daemon python3 openssl
  blender python3-numpy espeak-ng bubblewrap acl libseccomp-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian's packages; a working node and npm will do.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -f desktop/ui/package.json ]]; then
  stamp=desktop/ui/node_modules/.package-lock.json
  if [[ ! -f $stamp || desktop/ui/package-lock.json -nt $stamp ]]; then
    echo "setup: installing the web UI's packages"
    (cd desktop/ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The Luau compiler the tests compile the Studio plugin's sources with.
luau=zelvador-core/tests/luau
if [[ -f $luau/package.json ]]; then
  stamp=$luau/node_modules/.package-lock.json
  if [[ ! -f $stamp || $luau/package-lock.json -nt $stamp ]]; then
    echo "setup: installing the Luau compiler for the tests"
    (cd $luau && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The official MCP client the tests talk to the bridge's MCP server with.
mcp=zelvador-core/tests/mcp
if [[ -f $mcp/package.json ]]; then
  stamp=$mcp/node_modules/.package-lock.json
  if [[ ! -f $stamp || $mcp/package-lock.json -nt $stamp ]]; then
    echo "setup: installing the MCP client for the tests"
    (cd $mcp && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
