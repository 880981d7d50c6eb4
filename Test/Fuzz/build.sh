#!/usr/bin/env bash
# Builds the fuzz targets as a fuzzing cluster's build step expects: the compiler and its
# flags from $CXX and $CXXFLAGS ($CC and $CFLAGS are taken for completeness; the project is
# C++ only), the engine from $LIB_FUZZING_ENGINE, and into $OUT each target, the host image
# the targets boot (beside them, where they look for it) and each target's seed corpus as
# <target>_seed_corpus.zip. The targets run there unchanged.
#
#   OUT=/out CXX=clang++ CXXFLAGS="-fsanitize=address,fuzzer-no-link" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
#     Test/Fuzz/build.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
: "${OUT:?OUT must name the directory that receives the targets}"
work="${WORK:-$(mktemp -d)}"
build="$work/reservemem-fuzz"

cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:--fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all}" \
  -DRESERVEMEM_FUZZ=ON \
  -DRESERVEMEM_FUZZING_ENGINE="${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}" \
  -DRESERVEMEM_BUILD_EFI=OFF -DBUILD_TESTING=OFF
cmake --build "$build" --target fuzzers

source "$here/max-len"
mkdir -p "$OUT"
cp "$build/ReserveMemHost.so" "$OUT/"
for target in $(cat "$here/targets"); do
  cp "$build/Test/Fuzz/$target-fuzzer" "$OUT/"
  # A longer input than the engine would choose, in the options file the cluster reads.
  if [ -n "${fuzz_max_len[$target]:-}" ]; then
    printf '[libfuzzer]\nmax_len = %s\n' "${fuzz_max_len[$target]}" >"$OUT/$target-fuzzer.options"
  fi
  # One flat archive: the seeds and every input that ever broke the target.
  python3 - "$OUT/$target-fuzzer_seed_corpus.zip" "$here/corpus/$target" "$here/regressions/$target" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for directory in sys.argv[2:]:
        if os.path.isdir(directory):
            for name in sorted(os.listdir(directory)):
                archive.write(os.path.join(directory, name), os.path.basename(os.path.dirname(directory)) + "-" + name)
PY
done
