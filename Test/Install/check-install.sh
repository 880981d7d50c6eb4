#!/usr/bin/env bash
# cmake --install into a scratch prefix puts the tools, both images and the map, the
# default board, the schemas and the man pages where they belong, and the installed
# tools boot the installed images (found in ../lib/reservemem/ beside them), not the
# build's. Usage: check-install.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() {
  echo "check-install: $*" >&2
  exit 1
}
for file in bin/reservemem-sim bin/efi-image-check bin/logwindow-decode \
  lib/reservemem/ReserveMemHost.so lib/reservemem/ReserveMemHostTimeline.so lib/reservemem/ReserveMem.efi \
  lib/reservemem/ReserveMem.map \
  share/reservemem/default-board.json share/reservemem/schema/scenario.schema.json \
  share/reservemem/schema/report.schema.json share/man/man1/reservemem-sim.1 \
  share/man/man1/efi-image-check.1 share/man/man1/logwindow-decode.1; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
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
grep -q '^\.SH EXAMPLES' "$prefix/share/man/man1/reservemem-sim.1" || fail "the man page has no examples"
echo "check-install: everything where it belongs"
