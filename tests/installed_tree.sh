#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
#   installed_tree.sh BUILD_DIR PTY_READER VENDOR_FOLDER EMPTY_LIBRARY
# The desktop entries, metainfo, icons and manual pages are checked; every
# installed program reads the sample card from a read-only tree through the
# simulator with all options on; the default reader is the serial library;
# a vendor folder's decoder that needs a companion beside it is used.
set -euo pipefail
build=$1
pty_reader=$2
vendor_build=$3
empty_library=$4

for tool in desktop-file-validate appstreamcli xvfb-run xdotool xprop man; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/setup installs it)" >&2; exit 1; }
done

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

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix"
"$(dirname "$0")/search_path.sh" "$empty_library" "$prefix/bin" "$prefix/lib/tessvik"

# Desktop integration.
desktop-file-validate "$prefix"/share/applications/*.desktop || fail "desktop entries"
appstreamcli validate --no-net --strict "$prefix"/share/metainfo/*.metainfo.xml || fail "metainfo"
for id in org.tessvik.Tessvik org.tessvik.TessvikReread; do
    [[ -f $prefix/share/applications/$id.desktop && -f $prefix/share/metainfo/$id.metainfo.xml ]] || fail "$id files"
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
    for page in man1/tessvik.1 man1/tessvik-reread.1 man1/tessvik-cli.1 man1/tessvik-service.1; do
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [[ -z $warnings ]] || fail "$page: $warnings"
    done
)
desktop-file-validate "$prefix"/etc/xdg/autostart/org.tessvik.TessvikService.desktop || fail "autostart entry"
[[ -f $prefix/lib/systemd/user/tessvik-service.service ]] || fail "no systemd user unit"
echo "desktop entries, metainfo, icons and manual pages are valid"

# A vendor's decoder in the vendor folder, with its companion beside it.
vendor=$prefix/lib/tessvik-vendor
mkdir -p "$vendor"
cp "$vendor_build"/lib*.so "$vendor/"

# Read-only from here on, as a system's /usr is; root is not stopped by that,
# which is why an installed copy never writes beside itself.
chmod -R a-w "$prefix"
find "$prefix" | sort >"$work/tree-before"
home=$work/home
mkdir -p "$home"
simulator=$prefix/lib/tessvik/simulator/libsdtapi.so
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

# The window programs, on a real X server, driven with the mouse: the three
# options, then 读证.
for entry in tessvik:org.tessvik.Tessvik tessvik-reread:org.tessvik.TessvikReread; do
    program=${entry%%:*}
    xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
        set -u
        program=$1 prefix=$2 home=$3 simulator=$4 holder=$5 id=$6
        cd "$prefix/bin"
        HOME=$home LD_PRELOAD=$simulator QT_QPA_PLATFORM=xcb "$prefix/bin/$program" 2>"$home/$program.log" &
        pid=$!
        window=$(timeout 20 xdotool search --sync --onlyvisible --name "Zolvane" | head -n 1)
        [[ -n $window ]] || { echo "$program showed no window" >&2; kill $pid; exit 1; }
        # The desktop entry the window belongs to, as a desktop shell matches them.
        class=$(grep "^StartupWMClass=" "$prefix/share/applications/$id.desktop" | cut -d= -f2)
        xprop -id "$window" WM_CLASS | grep -qF ", \"$class\"" ||
            { echo "$program: window class is not $id.desktop'"'"'s $class" >&2; kill $pid; exit 1; }
        for point in "15 512" "87 512" "151 512" "549 515"; do
            xdotool mousemove --window "$window" $point click 1
            sleep 0.3
        done
        data=$home/.local/share/$program
        for _ in $(seq 1 100); do
            [[ -f $data/$holder.jpg ]] && break
            sleep 0.1
        done
        kill $pid
        wait $pid 2>/dev/null
        [[ -f $data/$holder.bmp && -f $data/$holder.jpg ]] || { echo "$program: no photo files in $data" >&2; ls -la "$data" >&2; cat "$home/$program.log" >&2; exit 1; }
        [[ $(stat -c %a "$data") == 700 ]] || { echo "$data is not for the user alone" >&2; exit 1; }
        echo "$program: read the sample card; photo files in $data"
    ' installed_tree "$program" "$prefix" "$home" "$simulator" "$holder" "${entry#*:}" || fail "$program"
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
