#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the packages with apt, uses them as a user would, purges them and
# checks that nothing of them is left (as root, after scripts/package):
#   installed_package.sh [--upgrade-from OLD_DEB] CLI_DEB WINDOW_DEB SERVICE_DEB
# tessvik-cli goes in first, alone: it must bring no graphics library, and
# it reads the sample card; then the window programs and the service. With
# --upgrade-from, the single package of before the split is installed and
# then upgraded to the three. The machine is left as it was: what apt brought
# in with the packages goes again, and any of them already installed stops
# the test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }
usage() { echo "usage: installed_package.sh [--upgrade-from OLD_DEB] CLI_DEB WINDOW_DEB SERVICE_DEB" >&2; exit 2; }

old_deb=
if [[ ${1:-} == --upgrade-from ]]; then
    [[ -n ${2:-} ]] || usage
    old_deb=$(realpath "$2")
    shift 2
fi
(($# == 3)) || usage
declare -A debs
for file in "$@"; do
    debs[$(dpkg-deb -f "$file" Package)]=$(realpath "$file")
done
for package in tessvik-cli tessvik tessvik-service; do
    [[ -n ${debs[$package]:-} ]] || fail "no $package among $*"
done
packages=(tessvik-cli tessvik tessvik-service)

((EUID == 0)) || fail "run as root: the test installs and purges packages"
for tool in xvfb-run xdotool xprop; do
    command -v "$tool" >/dev/null || fail "$tool is needed (scripts/setup installs it)"
done
version=$(dpkg-deb -f "${debs[tessvik-cli]}" Version)
arch=$(dpkg-deb -f "${debs[tessvik-cli]}" Architecture)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed; then
        fail "$package is installed already; this test installs and purges it"
    fi
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a "$arch" 2>/dev/null)
# The test puts a library in the vendor folder to see the programs take it.
vendor_folder=/usr/lib/$triplet/tessvik-vendor
[[ ! -e $vendor_folder ]] || fail "$vendor_folder exists; this test makes it and removes it again"
# The user's data goes to the test's own home, whatever the caller's are.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

work=$(mktemp -d)
packages_before=$work/packages-before
dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' | awk '$1 == "installed" { print $2 }' |
    sort >"$packages_before"
service=
# Packages that apt brought in with ours (ours among them): to be purged
# with them, and nothing that another program installs meanwhile.
brought=
note_brought() {
    brought=$( (echo "$brought"; dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' |
        awk '$1 == "installed" { print $2 }' | sort | comm -13 "$packages_before" -) | sed '/^$/d' | sort -u)
}
purge_all() {
    local more
    more=$(grep -vxE "(tessvik|tessvik-cli|tessvik-service):$arch" <<<"$brought" || true)
    apt-get purge -y -q tessvik tessvik-cli tessvik-service >"$work/apt.log" 2>&1 || return 1
    [[ -z $more ]] || apt-get purge -y -q $more >>"$work/apt.log" 2>&1 || return 1
    brought=
}
cleanup() {
    [[ -z $service ]] || { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; } || true
    rm -rf "$vendor_folder"
    note_brought
    [[ -z $brought ]] || purge_all || true
    rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
# apt_install LOG ARGS...: apt-get install, the log shown on failure.
apt_install() {
    local log=$work/$1
    shift
    apt-get install -y -q --no-install-recommends "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "apt-get install $*"; }
    note_brought
}
# The files the packages hold, for the check after the purge.
files=$work/files
note_files() { dpkg -L "$@" | sort -u >>"$files"; }
# Purges all and checks that none of the files noted, nor the service's
# enabling links, is left.
purge_and_check() {
    purge_all || { cat "$work/apt.log" >&2; fail "apt purge"; }
    for package in tessvik "${packages[@]}"; do
        dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed &&
            fail "$package is still known to dpkg after the purge"
    done
    local left=() file
    while IFS= read -r file; do
        # The root and the folders other packages own stay.
        [[ $file == /. ]] && continue
        [[ -d $file ]] && dpkg -S "$file" >/dev/null 2>&1 && continue
        [[ -e $file || -L $file ]] && left+=("$file")
    done < <(sort -u "$files")
    for file in "${unit_links[@]}"; do
        [[ -e $file || -L $file ]] && left+=("$file")
    done
    ((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
    echo "purged: none of the packages' $(sort -u "$files" | wc -l) paths is left"
    : >"$files"
}
unit=/usr/lib/systemd/user/tessvik-service.service
autostart=/usr/share/tessvik/autostart/org.tessvik.TessvikService.desktop
unit_links=(/etc/systemd/user/graphical-session.target.wants/tessvik-service.service
    /var/lib/systemd/deb-systemd-user-helper-enabled/tessvik-service.service.dsh-also)
simulator=/usr/lib/$triplet/tessvik/simulator/libsdtapi.so
home=$work/home
mkdir -p "$home" "$work/here"
holder="11010519491231002X张晓明"

# The command line alone, as on a computer without a desktop.
apt_install apt-cli.log "${debs[tessvik-cli]}"
echo "installed tessvik-cli $version ($arch) with apt, alone"
note_files tessvik-cli
# Nothing outside Debian's paths.
outside=$(grep -vE '^/\.$|^/usr(/|$)' "$files" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"
# No graphics library: not among the packages it needs, however many of them
# this machine has already; not among the files apt brought; not loaded by
# its programs and libraries.
graphics_packages='libqt6(gui|widgets|opengl|xcbqpa|waylandclient)6|libgl1|libegl1|libglx0|libopengl0|libgl1-mesa-dri|libx11-6|libxcb1|libwayland-client0|libllvm[0-9]+'
graphics_files='/lib(Qt6(Gui|Widgets|OpenGL|XcbQpa|WaylandClient)|GL|GLX|EGL|OpenGL|X11|xcb|wayland-client|LLVM)[-.a-zA-Z0-9_]*\.so'
needs=$(apt-cache depends --recurse --important tessvik-cli 2>/dev/null | sed -n 's/^\([a-z0-9][^ ]*\)$/\1/p' | sort -u)
grep -q '^libqt6core6' <<<"$needs" || fail "tessvik-cli does not need Qt Core? apt says it needs: $needs"
bad=$(grep -xE "($graphics_packages)(:.*)?" <<<"$needs" || true)
[[ -z $bad ]] || fail "tessvik-cli needs graphics packages: $bad"
bad=$(for package in $brought; do dpkg -L "$package"; done | grep -E "$graphics_files" || true)
[[ -z $bad ]] || fail "apt brought graphics libraries with tessvik-cli: $bad"
for file in $(grep -E "^/usr/bin/|\.so$" "$work/files"); do
    [[ -f $file ]] || continue
    bad=$(ldd "$file" | grep -E "$graphics_files" || true)
    [[ -z $bad ]] || fail "$file loads graphics libraries: $bad"
done
echo "tessvik-cli: $(wc -l <<<"$needs") packages needed, none of them a graphics library, and its programs load none"

out=$(tessvik-cli --version) || fail "tessvik-cli --version"
[[ $out == "tessvik-cli $version" ]] || fail "tessvik-cli --version says '$out', the package is $version"
echo "tessvik-cli --version: $out"

# The packaged simulator answers from the packaged sample card.
[[ -f $simulator && -f /usr/share/tessvik/sample-card.ini ]] || fail "no simulator or sample card in tessvik-cli"
out=$(cd "$work/here" && env -u SDTAPI_CARD HOME="$home" LD_PRELOAD="$simulator" tessvik-cli --photo --fingerprint --address) ||
    fail "tessvik-cli read: $out"
grep -q "^姓名: 张晓明$" <<<"$out" || fail "tessvik-cli fields: $out"
grep -q "^读取追加地址信息=" <<<"$out" || fail "tessvik-cli appended address: $out"
[[ -f $work/here/$holder.bmp && -f $work/here/$holder.jpg ]] || fail "tessvik-cli photo files"
echo "tessvik-cli: read the packaged sample card through the packaged simulator"

# The windows and the service beside it.
apt_install apt-all.log "${debs[tessvik]}" "${debs[tessvik-service]}"
echo "installed tessvik and tessvik-service $version beside it"
note_files tessvik tessvik-service
outside=$(grep -vE '^/\.$|^/usr(/|$)' "$files" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"
[[ $(dpkg -S /usr/bin/tessvik-reread) == "tessvik: /usr/bin/tessvik-reread" &&
    $(dpkg -S /usr/bin/tessvik-service) == "tessvik-service: /usr/bin/tessvik-service" ]] || fail "programs in the wrong package"

# The service runs only for whoever enables it: the package enables its user
# unit for nobody, and starts nothing at login.
[[ -f $unit && -f $autostart ]] || fail "no user unit or autostart entry for the service"
# (The second is debhelper's record of the unit, kept until the purge.)
[[ ! -e ${unit_links[0]} && ! -L ${unit_links[0]} ]] || fail "the package enabled the service for every user: ${unit_links[0]}"
if command -v systemctl >/dev/null; then
    state=$(systemctl --global is-enabled tessvik-service 2>&1 || true)
    [[ $state == disabled ]] || fail "the service's user unit is '$state' for every user, not disabled"
fi

for program in tessvik tessvik-reread tessvik-service; do
    [[ $(QT_QPA_PLATFORM=offscreen "$program" --version) == "$program $version" ]] || fail "$program --version"
done

# The window programs as installed, read with the mouse on a virtual X server
# (an off-screen window takes no clicks from outside).
for entry in tessvik:org.tessvik.Tessvik tessvik-reread:org.tessvik.TessvikReread; do
    "$here/window_read.sh" "${entry%%:*}" /usr/bin "$home" "$simulator" "$holder" \
        "/usr/share/applications/${entry#*:}.desktop" || fail "${entry%%:*}"
done

# The service as its unit and its autostart entry start it: it listens and
# says which reader library it drives.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $(sed -n 's/^Exec=//p' "$autostart") == "$exec_start" ]] || fail "the autostart entry starts other than the unit"
# Starts the service as the unit would, on a free port, with the variables
# given (NAME=VALUE); sets port.
start_service() {
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$@" $exec_start --port 0 >/dev/null 2>"$work/service.log" &
    service=$!
    port=
    for _ in $(seq 1 200); do
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$work/service.log")
        [[ -n $port ]] && break
        kill -0 "$service" 2>/dev/null || break
        sleep 0.1
    done
    [[ -n $port ]] || { cat "$work/service.log" >&2; fail "$exec_start did not start listening"; }
}
stop_service() { kill "$service"; wait "$service" || true; service=; }
service_library() {
    local answer
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$1" >&3
    answer=$(timeout 10 cat <&3) || true
    exec 3<&-
    grep -q '^HTTP/1.1 200' <<<"$answer" || fail "the service's status page: $answer"
    # The path as the loader found it ($ORIGIN/../lib/...), made plain.
    realpath -m "$(python3 -c 'import json, sys; print(json.loads(sys.stdin.read().split("\r\n\r\n", 1)[1])["reader_library"])' <<<"$answer")"
}
start_service
library=$(service_library "$port")
stop_service
[[ $library == /usr/lib/$triplet/tessvik/libsdtapi.so ]] || fail "the service drives $library, not the packaged serial library"
echo "tessvik-service: started as its unit starts it, drives $library"

# A vendor's library in the vendor folder is what the programs take (here
# the packaged simulator stands in for it).
mkdir "$vendor_folder"
cp "$simulator" "$vendor_folder/libsdtapi.so"
out=$(cd "$work/here" && HOME=$home SDTAPI_CARD=/usr/share/tessvik/sample-card.ini tessvik-cli) ||
    fail "tessvik-cli with a library in the vendor folder: $out"
grep -q "^姓名: 张晓明$" <<<"$out" || fail "tessvik-cli did not read through the vendor folder's library: $out"
start_service SDTAPI_CARD=/usr/share/tessvik/sample-card.ini
library=$(service_library "$port")
stop_service
[[ $library == "$vendor_folder/libsdtapi.so" ]] || fail "the service drives $library, not the vendor folder's"
rm -rf "$vendor_folder"
echo "tessvik-cli and tessvik-service: a library in $vendor_folder is the one they drive"

# The default reader is the packaged serial library: with no reader on the
# port it asks, the read fails with the library's reason, not a crash.
out=$(HOME=$home SDTAPI_PORTS="1001=$work/no-such-port" tessvik-cli 2>&1) && fail "a read with no reader succeeded: $out"
grep -q "找卡失败\|通讯\|无法打开" <<<"$out" || fail "a read with no reader: $out"
echo "tessvik-cli: with no reader, the serial library's failure is reported"

purge_and_check

# The single package of before the split, upgraded to the three: apt takes
# the files each new package holds from it without a conflict or a question,
# and removes nothing.
if [[ -n $old_deb ]]; then
    old_version=$(dpkg-deb -f "$old_deb" Version)
    [[ $(dpkg-deb -f "$old_deb" Package) == tessvik ]] && dpkg --compare-versions "$old_version" lt "$version" ||
        fail "$old_deb is not an older tessvik"
    apt_install apt-old.log "$old_deb"
    note_files tessvik
    apt_install apt-upgrade.log --no-remove "${debs[@]}" </dev/null
    grep -qiE "conflict|trying to overwrite" "$work/apt-upgrade.log" && { cat "$work/apt-upgrade.log" >&2; fail "the upgrade met a conflict"; }
    for package in "${packages[@]}"; do
        [[ $(dpkg-query -W -f='${db:Status-Status} ${Version}' "$package") == "installed $version" ]] ||
            fail "$package is not $version after the upgrade"
    done
    note_files "${packages[@]}"
    # Every file the old package held that a new one holds is there, owned by it.
    for file in /usr/bin/tessvik-cli /usr/bin/tessvik-service "$unit" "$autostart" "$simulator" \
        /usr/lib/$triplet/tessvik/libsdtapi.so /usr/share/tessvik/sample-card.ini; do
        [[ -f $file ]] || fail "$file is gone after the upgrade"
    done
    [[ $(dpkg -S "$unit") == "tessvik-service: $unit" ]] || fail "the unit is not tessvik-service's after the upgrade"
    [[ ! -e ${unit_links[0]} && ! -L ${unit_links[0]} ]] || fail "after the upgrade the service is enabled for every user"
    out=$(cd "$work/here" && HOME=$home LD_PRELOAD=$simulator tessvik-cli) || fail "tessvik-cli after the upgrade: $out"
    grep -q "^姓名: 张晓明$" <<<"$out" || fail "tessvik-cli after the upgrade: $out"
    echo "upgraded tessvik $old_version to tessvik, tessvik-cli and tessvik-service $version with apt"
    purge_and_check

    # The service enabled for every user, then the window programs upgraded
    # without it (recommends off): no link is left to a unit that is gone.
    apt_install apt-old.log "$old_deb"
    note_files tessvik
    systemctl --global enable tessvik-service.service >/dev/null 2>&1 ||
        fail "cannot enable the old package's service for every user"
    [[ -L ${unit_links[0]} ]] || fail "systemctl --global enable made no link"
    apt_install apt-upgrade.log --no-remove "${debs[tessvik-cli]}" "${debs[tessvik]}" </dev/null
    [[ $(dpkg-query -W -f='${db:Status-Status}' tessvik-service 2>/dev/null) != installed ]] ||
        fail "tessvik-service came without being asked for"
    for file in "${unit_links[@]}"; do
        [[ -e $file || -L $file ]] && fail "$file is left after an upgrade without the service"
    done
    note_files tessvik tessvik-cli
    echo "upgraded to tessvik and tessvik-cli alone: the service's enabling links went with its unit"
    purge_and_check
fi
