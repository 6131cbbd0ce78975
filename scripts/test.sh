#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the three flavours,
# runs the host tests plainly and under AddressSanitizer + UBSan, runs the
# Windows tool under wine64 and the GUI stub under wine64 in Xvfb, compiles
# the i686 product flavour and runs each fuzzer for a short time. Ends with
# one line "N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}
passed=0
failed=0
failures=()

stage() { printf '\n=== %s\n' "$*"; }
ok() { passed=$((passed + ${2:-1})); }
bad() { failed=$((failed + ${2:-1})); failures+=("$1"); }

# Runs ctest in a build folder and adds its counts.
run_ctest() {
  local dir=$1 label=$2 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900) 2>&1 | tee "$log" | grep -vE '^\s+(Start|[0-9]+/[0-9]+ Test)' || true
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    bad "$label: ctest did not finish"
  else
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    ok "$label" $((total - fails))
    [ "$fails" -eq 0 ] || bad "$label: $fails tests failed" "$fails"
  fi
  rm -f "$log"
}

stage "dependencies"
bash scripts/install-deps.sh || { echo "installing dependencies failed"; exit 1; }

stage "host build and tests"
if cmake -S . -B build-ci -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build-ci -j"$jobs" 2>&1 | grep -E 'warning|error' ; [ "${PIPESTATUS[0]}" -eq 0 ]; then
  QOZ_LARGE_TESTS=1 run_ctest build-ci "host"
else
  bad "host build"
fi

stage "AddressSanitizer + UBSan build and tests"
if cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_SANITIZE=ON >/dev/null &&
   cmake --build build-asan -j"$jobs" 2>&1 | grep -E 'warning|error' ; [ "${PIPESTATUS[0]}" -eq 0 ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan "asan"
else
  bad "sanitizer build"
fi

stage "32-bit host tests (qemu-i386)"
# The engine with a 32-bit size_t, as in the i686 product: an i386 Linux build
# (cmake/linux-i386.cmake) whose programs run under qemu-i386. Both this and
# the host stage run the test of a file past 4 GiB (sparse, so it costs time,
# about a minute under qemu, but no disk space); the sanitizer stage skips it.
if cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null &&
   cmake --build build-m32 -j"$jobs" 2>&1 | grep -E 'warning|error' ; [ "${PIPESTATUS[0]}" -eq 0 ]; then
  QOZ_LARGE_TESTS=1 run_ctest build-m32 "32-bit"
else
  bad "32-bit build"
fi

stage "Windows builds (mingw-w64)"
for arch in x86_64 i686; do
  dir=build-win-$arch
  if cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null &&
     cmake --build "$dir" -j"$jobs" 2>&1 | grep -E 'warning|error' ; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    ok "win-$arch build"
    for exe in "$dir"/*.exe; do
      [ -f "$exe" ] && printf '%-40s %8d bytes\n' "$exe" "$(stat -c %s "$exe")"
    done
    if [ "$arch" = i686 ] && [ -f "$dir/tamblo-sfx.exe" ]; then
      size=$(stat -c %s "$dir/tamblo-sfx.exe")
      echo "Windows stub (i686, the product): $size bytes, target 100864 ($((size - 100864)) over or under)"
    fi
  else
    bad "win-$arch build"
  fi
done
# The hardening flags, read back from the images: ASLR, DEP, the 64-bit
# randomisation range and, on i686, no exception handlers.
pe_programs=()
for exe in build-win-x86_64/tamblo-sfx.exe build-win-x86_64/qoz.exe build-win-i686/tamblo-sfx.exe build-win-i686/qoz.exe; do
  [ -f "$exe" ] && pe_programs+=("$exe")
done
if [ ${#pe_programs[@]} -gt 0 ]; then
  if python3 scripts/check-pe-flags.py "${pe_programs[@]}"; then
    ok "PE flags"
  else
    bad "PE flags"
  fi
fi
# The stubs show their texts from their string-table resource: it must hold
# the message texts the other faces build in, unchanged.
stubs=()
for exe in build-win-x86_64/tamblo-sfx.exe build-win-i686/tamblo-sfx.exe; do
  [ -f "$exe" ] && stubs+=("$exe")
done
if [ ${#stubs[@]} -gt 0 ]; then
  if python3 scripts/check-stub-strings.py src/platform/MessageTexts.def "${stubs[@]}"; then
    ok "stub string tables"
  else
    bad "stub string tables"
  fi
fi

stage "32-bit programs"
# The i686 product runs under the 32-bit wine (Debian's wine32 beside
# wine64), which needs a machine that can run 32-bit programs at all: some
# kernels cannot (scripts/install-deps.sh then hands them to qemu-i386 where
# it can). A tiny static 32-bit program tells; without it the i686 runs below
# are skipped with the reason, and the x86_64 runs go on.
run_i686=0
i686_why=
probe_dir=$(mktemp -d)
if ! printf 'int main(void) { return 0; }\n' | gcc -m32 -static -x c - -o "$probe_dir/probe32" 2>"$probe_dir/log"; then
  i686_why="the 32-bit probe could not be built ($(head -1 "$probe_dir/log"))"
elif ! "$probe_dir/probe32" 2>"$probe_dir/run"; then
  i686_why="this machine cannot run 32-bit programs (a static 32-bit program: $(tail -1 "$probe_dir/run" | sed 's/.*: //'))"
elif [ ! -x /usr/lib/wine/wine ]; then
  i686_why="the 32-bit wine (wine32:i386) is not installed"
elif [ ! -f build-win-i686/tamblo-sfx.exe ] || [ ! -f build-win-i686/qoz.exe ]; then
  i686_why="the i686 build is missing"
else
  run_i686=1
fi
rm -rf "$probe_dir"
if [ "$run_i686" = 1 ]; then
  if grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
    echo "32-bit programs run here through qemu-i386: the i686 product is tested under wine (its timings are the emulator's)"
  else
    echo "32-bit programs run here: the i686 product is tested under wine"
  fi
else
  echo "i686 runs skipped: $i686_why"
fi

# Runs one wine test script ($1: label) and adds its closing counts.
run_wine_script() {
  local label=$1 log line p f
  shift
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  if [ -n "$line" ]; then
    p=$(cut -d' ' -f1 <<<"$line"); f=$(cut -d' ' -f3 <<<"$line")
    ok "$label" "$p"
    [ "$f" -eq 0 ] || bad "$label: $f failed" "$f"
  else
    bad "$label: did not finish"
  fi
  rm -f "$log"
}

if [ "$run_i686" = 1 ]; then
  stage "qoz.exe (i686) under wine"
  run_wine_script "wine i686" bash tests/wine/run_wine_tests.sh "$root/build-win-i686/qoz.exe" "$root/build-ci/qoz"
  stage "GUI stub (i686, the product) under wine and Xvfb"
  run_wine_script "gui i686" bash tests/gui/run_gui_tests.sh "$root/build-win-i686/tamblo-sfx.exe" "$root/build-ci"
fi

stage "qoz.exe under wine64"
run_wine_script "wine" bash tests/wine/run_wine_tests.sh "$root/build-win-x86_64/qoz.exe" "$root/build-ci/qoz"

stage "GUI stub under wine64 and Xvfb"
if [ -f build-win-x86_64/tamblo-sfx.exe ]; then
  run_wine_script "gui" bash tests/gui/run_gui_tests.sh "$root/build-win-x86_64/tamblo-sfx.exe" "$root/build-ci"
else
  bad "gui: build-win-x86_64/tamblo-sfx.exe is missing"
fi

stage "Windows installers from qoz sfx (wine64)"
# qoz sfx with the Windows stubs of the builds above: the x86_64 installer
# installs silently under wine64, the i686 one is checked for its size and
# for the archive behind the stub (and installed where 32-bit programs run).
RUN_I686=$run_i686 run_wine_script "installers" bash tests/wine/run_installer_tests.sh "$root/build-ci/qoz"

stage "installer speed under wine (figures, not checks)"
# The i686 product's size and a silent install of a fixed archive, timed
# against qoz.exe x and against the stub built at -O2 throughout: ratios for
# the report, never a failure on time. Fails only when an install does not
# produce the archive's files; prints "skipped: <reason>" where it cannot run.
if bash bench/wine-speed.sh "$root/build-ci/qoz" 3; then
  ok "installer speed run"
else
  bad "installer speed run"
fi
# Where the i686 figures came from an emulated processor, the x86_64 stub's
# figures on the real one follow.
if [ "$run_i686" = 1 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null; then
  if SPEED_ARCH=x86_64 bash bench/wine-speed.sh "$root/build-ci/qoz" 3; then
    ok "installer speed run (x86_64)"
  else
    bad "installer speed run (x86_64)"
  fi
fi

stage "fuzzers (${fuzz_seconds}s each)"
if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOZ_FUZZ=ON >/dev/null &&
     cmake --build build-fuzz -j"$jobs" >/dev/null 2>&1; then
    for src in fuzz/fuzz_*.cpp; do
      name=$(basename "$src" .cpp)
      corpus=$(mktemp -d)
      seeds=tests/data/fuzz/${name#fuzz_}
      [ -d "$seeds" ] || seeds=tests/data
      if (cd "$corpus" && timeout $((fuzz_seconds + 120)) "$root/build-fuzz/fuzz/$name" -max_total_time="$fuzz_seconds" \
            -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$corpus" "$root/$seeds" >"$corpus/log" 2>&1); then
        ok "fuzz $name"
        echo "$name: $(grep -E 'stat::number_of_executed_units' "$corpus/log" | awk '{print $2}') runs, no crash"
      else
        bad "fuzz $name"
        tail -40 "$corpus/log"
        mkdir -p "$root/out/fuzz-crashes" && cp "$corpus"/crash-* "$corpus"/timeout-* "$corpus"/oom-* "$root/out/fuzz-crashes/" 2>/dev/null
      fi
      rm -rf "$corpus"
    done
  else
    bad "fuzz build"
  fi
fi

stage "summary"
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
