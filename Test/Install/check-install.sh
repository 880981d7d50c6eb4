#!/usr/bin/env bash
# cmake --install into a scratch prefix puts the tools (stripped), both images and the map,
# the default board, the schemas and the man pages (in UTF-8) where they belong, and the
# installed tools boot the installed images (found in ../lib/reservemem/ beside them), not
# the build's. Without help2man there are no man pages, and the install says so.
# Usage: check-install.sh BUILD_DIR [yes|no: man pages expected; yes by default]
set -euo pipefail
build="$1"
man_pages="${2:-yes}"
prefix="$(mktemp -d)"
log="$prefix.log"
trap 'rm -rf "$prefix" "$log"' EXIT
cmake --install "$build" --prefix "$prefix" >"$log"

fail() {
  echo "check-install: $*" >&2
  exit 1
}
files=(bin/reservemem-sim bin/efi-image-check bin/logwindow-decode
  lib/reservemem/ReserveMemHost.so lib/reservemem/ReserveMemHostTimeline.so lib/reservemem/ReserveMem.efi
  lib/reservemem/ReserveMem.map
  share/reservemem/default-board.json share/reservemem/schema/scenario.schema.json
  share/reservemem/schema/report.schema.json)
pages=(share/man/man1/reservemem-sim.1 share/man/man1/efi-image-check.1 share/man/man1/logwindow-decode.1)
if [ "$man_pages" = yes ]; then files+=("${pages[@]}"); fi
for file in "${files[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
for binary in bin/reservemem-sim bin/efi-image-check bin/logwindow-decode lib/reservemem/ReserveMemHost.so \
  lib/reservemem/ReserveMemHostTimeline.so; do
  if readelf -S --wide "$prefix/$binary" | grep -qE ' \.(debug_info|symtab) '; then
    fail "$binary was installed with its symbol table or debug information"
  fi
done

unset RESERVEMEM_HOST_IMAGE RESERVEMEM_HOST_TIMELINE_IMAGE RESERVEMEM_EFI_IMAGE
for kind in host efi; do
  report="$("$prefix/bin/reservemem-sim" --json --image "$kind")" || fail "the installed reservemem-sim --image $kind failed"
  case "$kind" in
    host) image="$prefix/lib/reservemem/ReserveMemHost.so" ;;
    efi) image="$prefix/lib/reservemem/ReserveMem.efi" ;;
  esac
  grep -qF "\"path\": \"$image\"" <<<"$report" || fail "--image $kind did not boot $image"
done
report="$("$prefix/bin/reservemem-sim" --json --timeline "$prefix/timeline.json")" ||
  fail "the installed reservemem-sim --timeline failed"
grep -qF "\"path\": \"$prefix/lib/reservemem/ReserveMemHost.so\"" <<<"$report" ||
  fail "--timeline changed the image of the report"
grep -qF "\"image\":\"$prefix/lib/reservemem/ReserveMemHostTimeline.so\"" "$prefix/timeline.json" ||
  fail "--timeline did not boot the installed ReserveMemHostTimeline.so"
grep -qF '"ReserveMemEntryPoint"' "$prefix/timeline.json" || fail "the installed timeline image reports no spans"
"$prefix/bin/efi-image-check" "$prefix/lib/reservemem/ReserveMem.efi" "$prefix/lib/reservemem/ReserveMem.map" >/dev/null ||
  fail "the installed image fails efi-image-check"
"$prefix/bin/reservemem-sim" --log-window "$prefix/window.bin" >/dev/null &&
  "$prefix/bin/logwindow-decode" --header "$prefix/window.bin" >/dev/null 2>&1 ||
  fail "the installed logwindow-decode cannot decode the installed reservemem-sim's window"
if [ "$man_pages" = yes ]; then
  grep -q '^\.SH EXAMPLES' "$prefix/share/man/man1/reservemem-sim.1" || fail "the man page has no examples"
  # --help's "×87 →", as UTF-8 (help2man writes '?' for them in its default C locale).
  grep -qF '×87' "$prefix/share/man/man1/reservemem-sim.1" || fail "the man page does not hold \"×87\""
else
  grep -q 'No man pages' "$log" || fail "the install does not say that it installs no man pages"
fi
echo "check-install: everything where it belongs"
