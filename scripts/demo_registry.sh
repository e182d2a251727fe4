#!/usr/bin/env bash
# Prints the driver's registry file of the demonstration set-up: scripts/demo_registry.sh
# BUILD KEY, BUILD the build directory (its lib and share/zuk/nls), KEY the sign-on key.
# Text goes through ICU: the server's code page IBM-37, the client's UTF-8, so that line
# feeds, tabs and characters beyond ASCII reach the database as they were written.
set -euo pipefail
if [ $# -ne 2 ]; then echo "usage: $0 BUILD KEY" >&2; exit 2; fi
build=$1
key=$2
cat <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qor\\LumiVantrel113\\Client]
"VZINSTALLPATH"="$build/lib"
"NL CAT"="$build/share/zuk/nls"
"SIGNON KEY"="$key"
"TRACE LEVEL"="8"
"USE ICU"="Y"
"SERVER CODEPAGE"="IBM-37"
"LOCAL CODEPAGE"="UTF-8"
REG
