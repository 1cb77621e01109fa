#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A program whose vendor library is missing, or lacks an operation, does not
# start: missing_library.sh PROGRAM SDTAPI_LIBRARY EMPTY_LIBRARY
set -euo pipefail
program=$1
reader=$2
empty=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/tessvik"
cp "$reader" "$dir/libsdtapi.so"

expect_refusal() {
    local what=$1 pattern=$2
    if QT_QPA_PLATFORM=offscreen timeout 10 "$dir/tessvik" >"$dir/out" 2>&1; then
        echo "$what: the program started" >&2
        exit 1
    fi
    if ! grep -q -- "$pattern" "$dir/out"; then
        echo "$what: unexpected message:" >&2
        cat "$dir/out" >&2
        exit 1
    fi
    echo "$what: $(head -n 1 "$dir/out")"
}

expect_refusal "missing libWltRS.so" "libWltRS.so: cannot open shared object file"
cp "$empty" "$dir/libWltRS.so"
expect_refusal "libWltRS.so without GetBmp" "undefined symbol: GetBmp"
