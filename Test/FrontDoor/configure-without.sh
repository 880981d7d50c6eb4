#!/usr/bin/env bash
# The tree configured as on a machine without one of the test packages, hidden from CMake:
# the configure succeeds and leaves out the tree that needs the package (the tests, or for
# Benchmark the benchmarks), saying which package is missing; with "boot" the front door's
# targets are built and the default board boots.
# Usage: configure-without.sh SOURCE_DIR SCRATCH_DIR GTest|GMock|valijson|benchmark configure|boot [GTEST_DIR]
set -euo pipefail
source="$1" scratch="$2" hidden="$3" what="$4" gtest_dir="${5:-}"
fail() {
  echo "configure-without: $*" >&2
  exit 1
}
rm -rf "$scratch"
mkdir -p "$scratch"

options=()
case "$hidden" in
  GTest | valijson | benchmark) options+=("-DCMAKE_DISABLE_FIND_PACKAGE_$hidden=ON") ;;
  GMock)
    # GoogleTest's package as libgtest-dev alone installs it: its own files, GoogleMock's
    # targets file missing (GoogleTest's configuration includes that one only if present).
    [ -n "$gtest_dir" ] || fail "GMock: give GoogleTest's package directory"
    real_dir="$(cd "$gtest_dir" && pwd -P)"
    prefix="$(cd "$real_dir/../../../.." && pwd -P)"
    relative="${real_dir#"$prefix"/}"
    libdir="${relative%/cmake/GTest}"
    fake="$scratch/prefix"
    mkdir -p "$fake/$relative"
    ln -s "$real_dir"/GTest*.cmake "$fake/$relative/"
    ln -s "$prefix/include" "$fake/include"
    ln -s "$prefix/$libdir"/libgtest* "$fake/$libdir/"
    options+=("-DGTest_DIR=$fake/$relative")
    ;;
  *) fail "unknown package $hidden" ;;
esac
case "$hidden" in
  GTest) missing="GoogleTest" left_out=Test ;;
  GMock) missing="GoogleMock" left_out=Test ;;
  valijson) missing="valijson" left_out=Test ;;
  benchmark) missing="Google Benchmark" left_out=Bench ;;
esac

tree="$scratch/tree"
log="$scratch/configure.log"
cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >"$log" 2>&1 ||
  { cat "$log"; fail "the configure without $hidden failed"; }
grep -q "$missing" "$log" || { cat "$log"; fail "the configure does not say that $missing is missing"; }
[ ! -e "$tree/$left_out/CTestTestfile.cmake" ] || fail "$left_out/ was configured without $hidden"
echo "configure-without: configured without $hidden, and without $left_out/"

if [ "$what" = boot ]; then
  cmake --build "$tree" --target installable -j 4 >"$scratch/build.log" 2>&1 ||
    { tail -50 "$scratch/build.log"; fail "the build without $hidden failed"; }
  "$tree/Tools/reservemem-sim" >"$scratch/boot.txt" || fail "the default board did not boot"
  grep -q -- '---- summary ----' "$scratch/boot.txt" || fail "the boot printed no summary"
  echo "configure-without: built and booted the default board without $hidden"
fi
