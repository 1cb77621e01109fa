#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the package with apt, uses it as a user would, purges it and checks
# that nothing of it is left: installed_package.sh DEB (as root,
# after scripts/package). The machine is left as it was: what apt brought in with the
# package goes again, and a tessvik already installed stops the test.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

((EUID == 0)) || fail "run as root: the test installs and purges a package"
for tool in xvfb-run xdotool xprop; do
    command -v "$tool" >/dev/null || fail "$tool is needed (scripts/setup installs it)"
done
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed; then
    fail "$package is installed already; this test installs and purges it"
fi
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
installed=
service=
# Packages apt brought in with ours.
added() {
    dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' | awk '$1 == "installed" { print $2 }' |
        sort | comm -13 "$packages_before" -
}
brought=
cleanup() {
    [[ -z $service ]] || { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; } || true
    rm -rf "$vendor_folder"
    if [[ -n $installed ]]; then
        local more
        more=$(echo "${brought:-$(added)}" | grep -vx "$package:$arch" || true)
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" $more >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt install $deb"; }
echo "installed $package $version ($arch) with apt"
# What apt brought in with it, to be purged with it (and nothing that
# another program installs meanwhile).
brought=$(added)
dpkg -L "$package" | sort >"$work/files"
[[ -s $work/files ]] || fail "dpkg -L lists no files"
# Nothing outside Debian's paths.
outside=$(grep -vE '^/\.$|^/usr(/|$)' "$work/files" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"

# The service runs only for whoever enables it: the package enables its user
# unit for nobody, and starts nothing at login.
unit=/usr/lib/systemd/user/tessvik-service.service
autostart=/usr/share/tessvik/autostart/org.tessvik.TessvikService.desktop
unit_links=(/etc/systemd/user/graphical-session.target.wants/tessvik-service.service
    /var/lib/systemd/deb-systemd-user-helper-enabled/tessvik-service.service.dsh-also)
[[ -f $unit && -f $autostart ]] || fail "no user unit or autostart entry for the service"
# (The second is debhelper's record of the unit, kept until the purge.)
[[ ! -e ${unit_links[0]} && ! -L ${unit_links[0]} ]] || fail "the package enabled the service for every user: ${unit_links[0]}"
if command -v systemctl >/dev/null; then
    state=$(systemctl --global is-enabled tessvik-service 2>&1 || true)
    [[ $state == disabled ]] || fail "the service's user unit is '$state' for every user, not disabled"
fi

out=$(tessvik-cli --version) || fail "tessvik-cli --version"
[[ $out == "tessvik-cli $version" ]] || fail "tessvik-cli --version says '$out', the package is $version"
for program in tessvik tessvik-reread tessvik-service; do
    [[ $(QT_QPA_PLATFORM=offscreen "$program" --version) == "$program $version" ]] || fail "$program --version"
done
echo "tessvik-cli --version: $out"

# The packaged simulator answers from the packaged sample card.
simulator=/usr/lib/$triplet/tessvik/simulator/libsdtapi.so
[[ -f $simulator && -f /usr/share/tessvik/sample-card.ini ]] || fail "no simulator or sample card in the package"
home=$work/home
mkdir -p "$home" "$work/here"
holder="11010519491231002X张晓明"
out=$(cd "$work/here" && env -u SDTAPI_CARD HOME="$home" LD_PRELOAD="$simulator" tessvik-cli --photo --fingerprint --address) ||
    fail "tessvik-cli read: $out"
grep -q "^姓名: 张晓明$" <<<"$out" || fail "tessvik-cli fields: $out"
grep -q "^读取追加地址信息=" <<<"$out" || fail "tessvik-cli appended address: $out"
[[ -f $work/here/$holder.bmp && -f $work/here/$holder.jpg ]] || fail "tessvik-cli photo files"
echo "tessvik-cli: read the packaged sample card through the packaged simulator"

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
grep -q "找卡失败\|通讯\|cannot open" <<<"$out" || fail "a read with no reader: $out"
echo "tessvik-cli: with no reader, the serial library's failure is reported"

installed=
apt-get purge -y -q "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt purge"; }
# What apt brought in with the package goes again.
added=$(grep -vx "$package:$arch" <<<"$brought" || true)
if [[ -n $added ]]; then
    apt-get purge -y -q $added >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt purge $added"; }
fi
dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed &&
    fail "$package is still known to dpkg after the purge"
left=()
while IFS= read -r file; do
    # The root and the folders other packages own stay.
    [[ $file == /. ]] && continue
    [[ -d $file ]] && dpkg -S "$file" >/dev/null 2>&1 && continue
    [[ -e $file || -L $file ]] && left+=("$file")
done <"$work/files"
for file in "${unit_links[@]}"; do
    [[ -e $file || -L $file ]] && left+=("$file")
done
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
echo "purged: none of the package's $(wc -l <"$work/files") paths is left"
