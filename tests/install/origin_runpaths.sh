#!/usr/bin/env bash
# origin_runpaths.sh ROOT: every ELF file under ROOT has no RPATH and either no RUNPATH or one
# that is $ORIGIN-relative.
set -euo pipefail
status=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'^\x7fELF' || continue
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
  case "$runpath" in
    ''|'$ORIGIN'|'$ORIGIN/'*) ;;
    *) echo "FAIL: $f: RUNPATH $runpath" >&2; status=1 ;;
  esac
  if readelf -d "$f" | grep -q '(RPATH)'; then echo "FAIL: $f: RPATH" >&2; status=1; fi
done < <(find "$1" -type f -print0)
exit $status
