#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh made: scripts/check_packages.sh [build-dir]
# (default build-deb).
# - Each package's files (dpkg-deb -c) are the install manifest of its components.
# - The driver package: /etc/zuk/registry.reg is a conffile, mode 0644, without a key; its RUNPATHs
#   are $ORIGIN-relative; from its unpacked files (and zuk-qt's, nothing else) a query runs
#   through isql, the driver reads the catalogue from the multiarch layout and finds the login
#   dialog helper there.
# - dpkg installs it into a temporary root (as root, else under fakeroot) and runs its postinst
#   and postrm with ODBCSYSINI and ODBCINI in a temporary folder: "ZUK" is registered once after
#   install and upgrade, still after remove, gone after purge; an upgrade keeps a registry file
#   the administrator changed; the user's odbc.ini is untouched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:-$top/build-deb}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zuk-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { ls "$dir"/packages/"$1"_*.deb; }

# The file list of each package against the install manifest of its components.
manifest() {
  local c
  for c in "$@"; do
    DESTDIR="$work/stage-$c" cmake --install "$dir" --component "$c" >/dev/null
    # The manifest's last line has no newline.
    { cat "$dir/install_manifest_$c.txt"; echo; } | sed "s|^$work/stage-$c||"
  done | grep -v '^$' | LC_ALL=C sort
}
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort; }
compare() {
  local pkg=$1; shift
  diff <(manifest "$@") <(contents "$(deb "$pkg")") >"$work/diff" ||
    fail "$pkg differs from the install manifest of $*:"$'\n'"$(cat "$work/diff")"
  echo "$pkg: $(contents "$(deb "$pkg")" | wc -l) files, as the install manifest of $*"
}
compare zuk-odbc driver conffile
compare zuk-dev dev
if ls "$dir"/packages/zuk-qt_*.deb >/dev/null 2>&1; then compare zuk-qt qt; fi
dpkg-deb -f "$(deb zuk-odbc)" Recommends | grep -qx 'zuk-qt' || fail "zuk-odbc does not recommend zuk-qt"

# The driver package unpacked (and zuk-qt): conffile, mode, no key, RUNPATHs.
root=$work/root
dpkg-deb -R "$(deb zuk-odbc)" "$root"
grep -qx /etc/zuk/registry.reg "$root/DEBIAN/conffiles" || fail "registry.reg is no conffile"
[ "$(stat -c %a "$root/etc/zuk/registry.reg")" = 644 ] || fail "registry.reg mode"
grep -q '^"SIGNON KEY"' "$root/etc/zuk/registry.reg" && fail "registry.reg holds a key"
dialog=
if ls "$dir"/packages/zuk-qt_*.deb >/dev/null 2>&1; then
  dpkg-deb -x "$(deb zuk-qt)" "$root"
  dialog=dialog
fi
bash "$top/tests/install/origin_runpaths.sh" "$root"

# Its files alone (and zuk-qt's), moved under the temporary root: the templates' paths follow
# them there.
libdir=$(sed -n 's|^"VZINSTALLPATH"="\(.*\)"$|\1|p' "$root/etc/zuk/registry.reg")
sed "s|^Driver = /|Driver = $root/|" "$root/usr/share/zuk/odbcinst.ini" >"$work/odbcinst.ini"
sed -e "s|^\"VZINSTALLPATH\"=\"/|\"VZINSTALLPATH\"=\"$root/|" -e "s|^\"NL CAT\"=\"/|\"NL CAT\"=\"$root/|" \
  "$root/etc/zuk/registry.reg" >"$work/registry.reg"
[ -f "$root$libdir/libZUKVHS111.so" ] || fail "VZINSTALLPATH $libdir holds no services library"
bash "$top/tests/install/layout_query.sh" "$work/run" "$work/odbcinst.ini" "$work/registry.reg" \
  "$root/usr/bin/zukdatasrv" $dialog

# The package installed, upgraded, removed and purged by dpkg into a temporary root, its
# maintainer scripts run there (DPKG_ROOT) with unixODBC's files in a temporary folder.
sys=$work/odbcsys
target=$work/target
mkdir -p "$sys" "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
: >"$target/var/lib/dpkg/status"
: >"$sys/odbcinst.ini"
printf '[MINE]\nDriver = ZUK\nLOCATION = TCP/127.0.0.1/5000\n' >"$sys/odbc.ini"
cp "$sys/odbc.ini" "$work/odbc.ini.before"
as_root=()
[ "$(id -u)" = 0 ] || as_root=(fakeroot)
pkg() {
  env ODBCSYSINI="$sys" ODBCINSTINI=odbcinst.ini ODBCINI="$sys/odbc.ini" "${as_root[@]}" \
    dpkg --root="$target" --force-script-chrootless --force-depends --force-not-root \
    --log=/dev/null "$@" </dev/null >>"$work/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$work/dpkg.log")"
}
registered() {
  env ODBCSYSINI="$sys" ODBCINSTINI=odbcinst.ini odbcinst -q -d -n ZUK >/dev/null 2>&1
}
conffile=$target/etc/zuk/registry.reg
pkg -i "$(deb zuk-odbc)"
registered || fail "installing did not register ZUK"
grep -q "^Driver *= *$libdir/odbc/libzukdrv32.so$" "$sys/odbcinst.ini" ||
  fail "ZUK names no installed driver: $(cat "$sys/odbcinst.ini")"
# The administrator sets the key and narrows the mode; an upgrade keeps both.
printf '"SIGNON KEY"="ADMINKEY"\n' >>"$conffile"
chmod 0640 "$conffile"
pkg -i "$(deb zuk-odbc)"
grep -qx '"SIGNON KEY"="ADMINKEY"' "$conffile" && [ "$(stat -c %a "$conffile")" = 640 ] ||
  fail "an upgrade replaced the changed registry file"
[ "$(grep -c '^\[ZUK\]' "$sys/odbcinst.ini")" = 1 ] && grep -qx 'UsageCount=1' "$sys/odbcinst.ini" ||
  fail "an upgrade registered ZUK again: $(cat "$sys/odbcinst.ini")"
pkg -r zuk-odbc
registered || fail "removing unregistered ZUK"
pkg --purge zuk-odbc
registered && fail "purge left ZUK registered: $(cat "$sys/odbcinst.ini")"
[ -e "$conffile" ] && fail "purge left the registry file"
cmp -s "$sys/odbc.ini" "$work/odbc.ini.before" || fail "the maintainer scripts changed odbc.ini"
echo "zuk-odbc: ZUK registered on install, once after an upgrade that kept the changed registry file, gone after purge; odbc.ini untouched"
