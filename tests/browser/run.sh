#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the browser test: installs the pinned puppeteer-core (no browser
# download) into a folder of the build tree, then drives Debian's chromium and
# firefox-esr.
#   run.sh WORK_FOLDER TESSVIK_SERVICE SAMPLE_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
service=$(realpath "$2")
samples=$(realpath "$3")
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$work/"
    (cd "$work" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
fi
cp "$here/service.test.mjs" "$here/squatter.mjs" "$work/"
cd "$work"
exec node service.test.mjs "$service" "$samples"
