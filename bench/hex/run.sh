#!/usr/bin/env bash
# Converting a 4 MiB Intel HEX file: `jaspet -firmware-hex` against `objcopy -I ihex -O binary` on
# the same file in the same run. Prints the median of each and the ratio objcopy / jaspet (above 1
# means jaspet is faster).
#
#   bench/hex/run.sh [path/to/jaspet] [runs]
#
# Use a Release build of jaspet; the default is build-release/jaspet/jaspet.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
jaspet=${1:-$top/build-release/jaspet/jaspet}
runs=${2:-21}
[[ -x $jaspet ]] || { echo "no jaspet binary at $jaspet" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 4 MiB of firmware at a typical flash base: objcopy writes 16-byte records with CRLF, type-04
# records every 64 KiB and the start address before the end record.
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/firmware.raw"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/firmware.raw" "$work/firmware.hex"

run_jaspet() { "$jaspet" -firmware-hex "$work/firmware.hex" >/dev/null; }
run_objcopy() { objcopy -I ihex -O binary "$work/firmware.hex" "$work/objcopy.bin"; }

# Both must convert the file before their times mean anything.
run_jaspet
run_objcopy
cmp -s "$work/objcopy.bin" "$work/firmware.raw" || { echo "objcopy output differs from the data" >&2; exit 1; }

hex_bytes=$(stat -c %s "$work/firmware.hex")
# Prints the two medians (microseconds) and their ratio; $3 names the timer.
report() {
    echo "input: $hex_bytes bytes of HEX text (4 MiB of data), $runs runs each ($3), medians:"
    awk -v j="$1" -v o="$2" 'BEGIN {
        printf "  jaspet -firmware-hex      %8.1f ms\n", j / 1000
        printf "  objcopy -I ihex -O binary %8.1f ms\n", o / 1000
        printf "  ratio objcopy / jaspet    %8.2f\n", o / j
    }'
}

if command -v hyperfine >/dev/null; then
    # hyperfine runs each command's runs in one block, not alternated; its medians (seconds) are
    # taken from its JSON export.
    hyperfine --warmup 3 --runs "$runs" -N --export-json "$work/hyperfine.json" \
        "$jaspet -firmware-hex $work/firmware.hex" \
        "objcopy -I ihex -O binary $work/firmware.hex $work/objcopy.bin"
    medians=$(python3 -c 'import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(" ".join(str(r["median"] * 1e6) for r in results))' "$work/hyperfine.json")
    read -r j o <<<"$medians"
    echo
    report "$j" "$o" hyperfine
    exit 0
fi

# Microseconds of one call, from nanosecond stamps.
time_ms() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

jaspet_us=()
objcopy_us=()
# Alternate the two so a change in machine load hits both alike.
for ((i = 0; i < runs; i++)); do
    jaspet_us+=("$(time_ms run_jaspet)")
    objcopy_us+=("$(time_ms run_objcopy)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
report "$(median "${jaspet_us[@]}")" "$(median "${objcopy_us[@]}")" "alternated, date +%s%N"
