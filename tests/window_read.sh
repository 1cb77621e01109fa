#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the sample card in an installed window program on a virtual X server,
# driven with the mouse as a user would: the three options, then 读证.
#   window_read.sh PROGRAM BIN_DIR HOME SIMULATOR HOLDER DESKTOP_ENTRY
# The program starts in BIN_DIR with the simulated reader preloaded; the
# window must belong to the desktop entry (its StartupWMClass), and the
# holder's photo files must land in the user's data folder, for the user alone.
set -euo pipefail
program=$1 bin=$2 home=$3 simulator=$4 holder=$5 entry=$6
# The user's folders are those below HOME, whatever the caller's are.
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    set -u
    program=$1 bin=$2 home=$3 simulator=$4 holder=$5 entry=$6
    cd "$bin"
    HOME=$home LD_PRELOAD=$simulator QT_QPA_PLATFORM=xcb "$bin/$program" 2>"$home/$program.log" &
    pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "Zolvane" | head -n 1)
    [[ -n $window ]] || { echo "$program showed no window" >&2; kill $pid; exit 1; }
    # The desktop entry the window belongs to, as a desktop shell matches them.
    class=$(grep "^StartupWMClass=" "$entry" | cut -d= -f2)
    xprop -id "$window" WM_CLASS | grep -qF ", \"$class\"" ||
        { echo "$program: window class is not $entry'"'"'s $class" >&2; kill $pid; exit 1; }
    for point in "15 512" "87 512" "151 512" "549 515"; do
        xdotool mousemove --window "$window" $point click 1
        sleep 0.3
    done
    data=$home/.local/share/$program
    for _ in $(seq 1 300); do
        [[ -f $data/$holder.jpg ]] && break
        sleep 0.1
    done
    kill $pid
    wait $pid 2>/dev/null
    [[ -f $data/$holder.bmp && -f $data/$holder.jpg ]] || { echo "$program: no photo files in $data" >&2; ls -la "$data" >&2; cat "$home/$program.log" >&2; exit 1; }
    [[ $(stat -c %a "$data") == 700 ]] || { echo "$data is not for the user alone" >&2; exit 1; }
    echo "$program: read the sample card; photo files in $data"
' window_read "$program" "$bin" "$home" "$simulator" "$holder" "$entry"
