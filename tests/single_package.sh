#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the path of the last single tessvik package, 1.0.0.0 for this
# machine's architecture, for the upgrade test; builds it the first time
# (without its tests) from the commit that made it, kept in build-package/single.
# Run as root after scripts/package, whose build dependencies it uses.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=467984d
version=1.0.0.0
arch=$(dpkg --print-architecture)
folder=build-package/single
deb=$folder/tessvik_${version}_$arch.deb
if [[ ! -f $deb ]]; then
    rm -rf "$folder/tessvik-$version"
    mkdir -p "$folder/tessvik-$version"
    git archive "$commit" | tar -x -C "$folder/tessvik-$version"
    (cd "$folder/tessvik-$version" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b "-j${JOBS:-2}") >"$folder/build.log" 2>&1 ||
        { tail -n 50 "$folder/build.log" >&2; echo "FAILED: building tessvik $version from $commit" >&2; exit 1; }
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || { echo "FAILED: $deb is not version $version" >&2; exit 1; }
    rm -rf "$folder/tessvik-$version"
fi
realpath "$deb"
