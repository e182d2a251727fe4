#!/usr/bin/env bash
# Installs whatever Debian packages of a list are missing (run as root): scripts/packages.txt,
# or the list file given (scripts/setup.sh bench/packages.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}
missing=()
while read -r pkg; do
  case "$pkg" in
    ''|'#'*) continue ;;
    *[!a-z0-9.+-]*) echo "$list: not a package name: $pkg" >&2; exit 1 ;;
  esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$list"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
