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

work=$(mktemp -d)
packages_before=$work/packages-before
dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' | awk '$1 == "installed" { print $2 }' |
    sort >"$packages_before"
installed=
cleanup() {
    if [[ -n $installed ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt install $deb"; }
echo "installed $package $version ($arch) with apt"
dpkg -L "$package" | sort >"$work/files"
[[ -s $work/files ]] || fail "dpkg -L lists no files"
# Nothing outside Debian's paths: /usr, and the service's autostart entry
# (a conffile, which the purge must take too).
outside=$(grep -vE '^/\.$|^/usr(/|$)|^/etc(/xdg(/autostart(/org\.tessvik\.TessvikService\.desktop)?)?)?$' "$work/files" || true)
[[ -z $outside ]] || fail "files outside /usr and the autostart entry: $outside"

# The service's user unit is enabled for every user, by a link outside the
# package's own files: the purge must take it too.
unit_links=(/etc/systemd/user/graphical-session.target.wants/tessvik-service.service
    /var/lib/systemd/deb-systemd-user-helper-enabled/tessvik-service.service.dsh-also)
[[ -L ${unit_links[0]} ]] || fail "the service's user unit is not enabled: no ${unit_links[0]}"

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

# The default reader is the packaged serial library: with no reader on the
# port it asks, the read fails with the library's reason, not a crash.
out=$(HOME=$home SDTAPI_PORTS="1001=$work/no-such-port" tessvik-cli 2>&1) && fail "a read with no reader succeeded: $out"
grep -q "找卡失败\|通讯\|cannot open" <<<"$out" || fail "a read with no reader: $out"
echo "tessvik-cli: with no reader, the serial library's failure is reported"

installed=
apt-get purge -y -q "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt purge"; }
# What apt brought in with the package goes again.
added=$(dpkg-query -W -f='${db:Status-Status} ${Package}:${Architecture}\n' | awk '$1 == "installed" { print $2 }' |
    sort | comm -13 "$packages_before" -)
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
