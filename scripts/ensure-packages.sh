#!/usr/bin/env bash
# Installs the Debian packages a set of tasks needs, when any is missing:
#   ensure-packages.sh sim    what building and running reservemem-sim needs (./run)
#   ensure-packages.sh test   all of that, and what the tests, benchmarks, fuzzing, the
#                             man pages and CI need (./test; the default)
set -euo pipefail

# Configure and build the host image, ReserveMem.efi, the model and the tools (libdtl-dev:
# the line diff of reservemem-sim diff; libmimalloc-dev: the model's allocator).
sim_packages=(cmake ninja-build g++ clang lld pkg-config nlohmann-json3-dev libcli11-dev libunicorn-dev libssl-dev
  libdtl-dev libmimalloc-dev)
# GoogleTest and Benchmark; the report schemas' validator; OVMF under QEMU for the real
# firmware runs and zlib for the CRC of their board blob; libFuzzer's runtime; the man
# pages; the layout check of .ci/run; a browser for the boot report page's test
# (headless); GNU time for the benchmarks' peak memory of a child process.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libvalijson-dev python3 qemu-system-x86 ovmf zlib1g-dev
  libclang-rt-14-dev help2man clang-format git chromium time)

case "${1:-test}" in
  sim) packages=("${sim_packages[@]}") ;;
  test) packages=("${sim_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [sim|test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  # apt-get's own output only when it fails.
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "$0: installing ${missing[*]} failed" >&2
    exit 1
  fi
fi
