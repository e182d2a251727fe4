#!/usr/bin/env bash
# installed_query.sh BUILD-DIR SOURCE-DIR: installs the build into a temporary prefix whose name
# holds a blank (and once more under a relative prefix), checks what was installed (the deliverables only, $ORIGIN-relative RUNPATHs,
# no template naming the build or source tree), then runs layout_query.sh on the installed
# templates and the installed data server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zuk install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/pre fix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The deliverables and nothing else (headers are checked by name pattern).
libdir=$(sed -n 's|^"VZINSTALLPATH"="\(.*\)"$|\1|p' "$prefix/share/zuk/registry.reg")
[ -n "$libdir" ] || fail "no VZINSTALLPATH in the registry template"
rel_libdir=${libdir#"$prefix/"}
expected="bin/zukdatasrv
$rel_libdir/libZUKLCL.so
$rel_libdir/libZUKSKT.so
$rel_libdir/libZUKVHS111.so
$rel_libdir/libzuklog.so
$rel_libdir/odbc/libzukdrv32.so
share/zuk/nls/zukmsg_us_EN.cat
share/zuk/odbcinst.ini
share/zuk/registry.reg"
[ -x "$build/lib/zuklogindlg" ] && expected+=$'\n'"libexec/zuk/zuklogindlg"
[ -x "$build/bin/zukadmin" ] && expected+=$'\n'"bin/zukadmin"
actual=$(cd "$prefix" && find . -type f ! -path './include/zuk/*.h' | sed 's|^\./||' | LC_ALL=C sort)
expected=$(LC_ALL=C sort <<<"$expected")
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
[ -f "$prefix/include/zuk/zuk_status.h" ] || fail "no public headers in include/zuk"

# RUNPATHs are $ORIGIN-relative; no template names the build or the source tree.
bash "$here/origin_runpaths.sh" "$prefix"
if grep -rlF -e "$build" -e "$source" "$prefix/share/zuk" >"$work/leaks"; then
  fail "installed files name the build tree: $(cat "$work/leaks")"
fi

# A relative prefix is taken from the directory the install runs in; the templates name it whole.
(cd "$work" && cmake --install "$build" --prefix "relative prefix" --component driver >/dev/null)
grep -qxF "Driver = $work/relative prefix/$rel_libdir/odbc/libzukdrv32.so" \
  "$work/relative prefix/share/zuk/odbcinst.ini" || fail "a relative prefix left a relative path"

bash "$here/layout_query.sh" "$work/run" "$prefix/share/zuk/odbcinst.ini" \
  "$prefix/share/zuk/registry.reg" "$prefix/bin/zukdatasrv" \
  "$( [ -x "$prefix/libexec/zuk/zuklogindlg" ] && echo dialog)"
