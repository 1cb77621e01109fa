#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# No program or library loads a library from the folder it is started in:
# search_path.sh EMPTY_LIBRARY FOLDER...
# Every RPATH and RUNPATH entry in the folders' ELF files is absolute or starts
# with $ORIGIN (an empty entry is the current folder), and the programs start
# from a folder full of planted libraries without loading one of them.
set -euo pipefail
empty=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

checked=0
for folder in "$@"; do
    while IFS= read -r -d '' file; do
        head -c 4 "$file" | grep -q $'\x7fELF' || continue
        paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
        [[ -z $paths ]] && continue
        # A leading, trailing or doubled colon is an empty entry.
        [[ $paths == :* || $paths == *: || $paths == *::* ]] && fail "$file: an empty search path entry in '$paths'"
        IFS=: read -r -a entries <<<"$paths"
        for entry in "${entries[@]}"; do
            [[ $entry == /* || $entry == '$ORIGIN' || $entry == '$ORIGIN/'* ]] ||
                fail "$file: a search path entry relative to the current folder: '$entry'"
        done
        checked=$((checked + 1))
    done < <(find "$folder" -maxdepth 2 -type f -print0)
done
((checked > 0)) || fail "no file with a search path in $*"
echo "$checked files: every search path entry is absolute or below \$ORIGIN"

# Libraries of every name the programs need, planted in the working folder.
for name in libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libjpeg.so.62 libsdtapi.so libWltRS.so libstdc++.so.6; do
    cp "$empty" "$work/$name"
done
for folder in "$@"; do
    for program in tessvik tessvik-reread tessvik-cli; do
        [[ -x $folder/$program ]] || continue
        log=$work/$program.log
        (cd "$work" && LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" "$folder/$program" --version) >"$log" 2>&1 ||
            fail "$folder/$program --version from a folder of planted libraries: $(cat "$log")"
        if grep -h "trying file=" "$work"/ld.* | grep -v "trying file=/" | grep -q .; then
            fail "$folder/$program looked for a library relative to the current folder"
        fi
        if grep -h "trying file=$work/" "$work"/ld.* | grep -q .; then
            fail "$folder/$program looked for a library in the current folder"
        fi
        rm -f "$work"/ld.*
    done
done
echo "the programs load nothing from the folder they are started in"
