#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a program on a real X server (Xvfb) and checks that its window is
# mapped with the expected caption: xvfb_start.sh PROGRAM CAPTION
set -euo pipefail
program=$1
caption=$2

if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
    echo "xvfb-run and xwininfo are needed (scripts/setup installs them)" >&2
    exit 1
fi

check() {
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    set -u
    QT_QPA_PLATFORM=xcb "$1" &
    pid=$!
    for _ in $(seq 1 100); do
        if xwininfo -root -tree | grep -F -- "$2" | grep -q "863x530"; then
            echo "window shown: $(xwininfo -root -tree | grep -F -- "$2" | head -n 1)"
            kill "$pid"
            wait "$pid" 2>/dev/null || true
            exit 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$1 ended without showing its window" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "no window captioned $2 within 10 s" >&2
    kill "$pid"
    exit 1
' xvfb_start "$program" "$caption"
}

# A second and third try cover an X server that fails to start; a program that
# shows no window fails every try.
for attempt in 1 2 3; do
    if check; then
        exit 0
    fi
    echo "attempt $attempt failed" >&2
done
exit 1
