#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and uses it as a user would:
#   installed_tree.sh BUILD_DIR PTY_READER VENDOR_FOLDER EMPTY_LIBRARY LIBDIR VENDOR_DIR UNIT_DIR AUTOSTART_DIR
# LIBDIR and VENDOR_DIR are the build's folders for our libraries and a
# vendor's, relative to the prefix (lib/tessvik, or with prefix /usr on
# Debian lib/x86_64-linux-gnu/tessvik); UNIT_DIR and AUTOSTART_DIR those of
# the service's systemd user unit and autostart entry, relative to the prefix
# or absolute.
# The desktop entries, metainfo, icons and manual pages are checked; every
# installed program reads the sample card from a read-only tree through the
# simulator with all options on; the default reader is the serial library;
# a vendor folder's decoder that needs a companion beside it is used.
set -euo pipefail
build=$1
pty_reader=$2
vendor_build=$3
empty_library=$4
libdir=$5
vendor_dir=$6
unit_dir=$7
autostart_dir=$8

for tool in desktop-file-validate appstreamcli xvfb-run xdotool xprop man; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup installs it)" >&2; exit 1; }
done

# The user's folders are those below the test's HOME, whatever the caller's are.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
work=$(mktemp -d)
reader=
cleanup() {
    # The reader removes its link as it ends: let it end before the folder
    # is walked, or the walk meets the link half gone.
    if [[ -n $reader ]]; then
        kill "$reader" 2>/dev/null || true
        wait "$reader" 2>/dev/null || true
    fi
    chmod -R u+w "$work"
    rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }
[[ $libdir != /* && $vendor_dir != /* ]] || fail "an absolute library or vendor folder ($libdir, $vendor_dir) cannot be installed below a test prefix"

# DESTDIR keeps a folder the build names by its absolute path inside the
# work folder too: the test writes nothing outside it.
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
prefix=$root$prefix
below() { if [[ $1 == /* ]]; then echo "$root$1"; else echo "$prefix/$1"; fi; }
echo "installed into $prefix"
"$(dirname "$0")/search_path.sh" "$empty_library" "$prefix/bin" "$prefix/$libdir"

# Desktop integration.
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop entries"
appstreamcli validate --no-net --strict "$prefix"/share/metainfo/*.metainfo.xml || fail "metainfo"
# Desktop ID, AppStream component ID: the component launches the entry and
# provides the desktop ID it had before AppStream's lower-case IDs.
for ids in org.tessvik.Tessvik:org.tessvik.tessvik org.tessvik.TessvikReread:org.tessvik.tessvik_reread; do
    id=${ids%%:*}
    metainfo=$prefix/share/metainfo/${ids#*:}.metainfo.xml
    [[ -f $prefix/share/applications/$id.desktop && -f $metainfo ]] || fail "$id files"
    grep -q "<id>${ids#*:}</id>" "$metainfo" || fail "$metainfo: no component ID ${ids#*:}"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "$metainfo does not launch $id"
    sed -n '/<provides>/,/<\/provides>/p' "$metainfo" | grep -q "<id>$id</id>" || fail "$metainfo does not provide $id"
    grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "$id icon name"
    for size in 16 24 32 48 64 128 256; do
        png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
        [[ -f $png ]] || fail "no $png"
        # Width and height, big-endian, at bytes 16 to 23 of a PNG.
        read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
            awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
        [[ $width == "$size" && $height == "$size" ]] || fail "$png is ${width}x${height}"
    done
    grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "$id scalable icon"
done
version=$("$prefix/bin/tessvik-cli" --version)
for entry in "$prefix"/share/applications/*.desktop; do
    grep -qx "X-Version=${version#* }" "$entry" || fail "$entry does not carry version ${version#* }"
done
(
    cd "$prefix/share/man"
    # In a UTF-8 locale and in plain ASCII (a server's C locale).
    for page in man1/tessvik.1 man1/tessvik-reread.1 man1/tessvik-cli.1 man1/tessvik-service.1; do
        for locale in C.UTF-8 C; do
            warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
            [[ -z $warnings ]] || fail "$page ($locale): $warnings"
        done
    done
)
desktop-file-validate "$(below "$autostart_dir")/org.tessvik.TessvikService.desktop" || fail "autostart entry"
[[ -f $(below "$unit_dir")/tessvik-service.service ]] || fail "no systemd user unit"
echo "desktop entries, metainfo, icons and manual pages are valid"

# A vendor's decoder in the vendor folder, with its companion beside it.
vendor=$prefix/$vendor_dir
mkdir -p "$vendor"
cp "$vendor_build"/lib*.so "$vendor/"

# Read-only from here on, as a system's /usr is; root is not stopped by that,
# which is why an installed copy never writes beside itself.
chmod -R a-w "$prefix"
find "$prefix" | sort >"$work/tree-before"
home=$work/home
mkdir -p "$home"
simulator=$prefix/$libdir/simulator/libsdtapi.so
holder="11010519491231002X张晓明"

# Width of a bitmap, little-endian at bytes 18 to 21.
bitmap_width() { od -An -tu4 -j18 -N4 "$1" | tr -d ' '; }

# The command line: the simulator finds the installed sample card by itself;
# the photo files go to the current folder, for the user alone.
data=$work/here
mkdir -p "$data"
out=$(cd "$data" && env -u SDTAPI_CARD HOME=$home LD_PRELOAD=$simulator \
    "$prefix/bin/tessvik-cli" --photo --fingerprint --address) || fail "tessvik-cli read: $out"
grep -q "^姓名: 张晓明$" <<<"$out" || fail "tessvik-cli fields: $out"
grep -q "^读取追加地址信息=" <<<"$out" || fail "tessvik-cli appended address: $out"
[[ -f $data/$holder.bmp && -f $data/$holder.jpg && -f $data/picture.wlt ]] || fail "tessvik-cli photo files in $data"
for file in "$data/$holder.bmp" "$data/$holder.jpg" "$data/picture.wlt"; do
    [[ $(stat -c %a "$file") == 600 ]] || fail "$file is not for the user alone"
done
[[ ! -e $home/.local/share/tessvik-cli ]] || fail "tessvik-cli wrote into the user's data folder"
[[ $(bitmap_width "$data/$holder.bmp") == 3 ]] || fail "the vendor folder's decoder was not used"
echo "tessvik-cli: read the installed sample card; photo files in the current folder, decoded by the vendor folder's decoder"

# The window programs, on a real X server, driven with the mouse.
for entry in tessvik:org.tessvik.Tessvik tessvik-reread:org.tessvik.TessvikReread; do
    program=${entry%%:*}
    "$(dirname "$0")/window_read.sh" "$program" "$prefix/bin" "$home" "$simulator" "$holder" \
        "$prefix/share/applications/${entry#*:}.desktop" || fail "$program"
done

find "$prefix" | sort >"$work/tree-after"
diff "$work/tree-before" "$work/tree-after" || fail "files were written into the installed tree"
echo "nothing was written into the installed tree"

# The default reader is our serial library.
coproc READER { exec "$pty_reader" --card "$prefix/share/tessvik/sample-card.ini" --baud 115200 --link "$work/reader"; }
reader=$READER_PID
read -r device <&"${READER[0]}"
out=$(HOME=$home SDTAPI_PORTS="1001=$device" SDTAPI_BAUD=115200 "$prefix/bin/tessvik-cli") ||
    fail "tessvik-cli over the serial library: $out"
grep -q "^姓名: 张晓明$" <<<"$out" || fail "serial read: $out"
echo "tessvik-cli: read the sample card through the installed serial library"
