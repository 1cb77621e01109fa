#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs test cases as an unprivileged user when started as root, so that cases
# about what a user may not do are not passed by root's rights:
#   as_user.sh PROGRAM GTEST_FILTER
set -euo pipefail
program=$1
filter=$2
run=("$program" "--gtest_filter=$filter")
if [[ $(id -u) == 0 ]]; then
    user=nobody
    group=$(id -gn "$user")
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    chown "$user:$group" "$home"
    if ! setpriv --reuid="$user" --regid="$group" --clear-groups test -x "$program"; then
        echo "as_user.sh: $user cannot run $program: let others search the build folder's parents (chmod o+x)" >&2
        exit 1
    fi
    run=(setpriv --reuid="$user" --regid="$group" --clear-groups env HOME="$home" TMPDIR="$home" "${run[@]}")
fi
out=$("${run[@]}" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
# A filter that matched nothing passes quietly: not here.
grep -q '^\[  PASSED  \] [1-9]' <<<"$out" || { echo "as_user.sh: no test matched $filter" >&2; exit 1; }
