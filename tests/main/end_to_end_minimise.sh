#!/bin/bash
# Minimises the real game's window through a window manager and restores it:
# the game goes on meanwhile (the frame-rate line keeps coming), does not stop,
# and shows the race again once restored. Runs on an X server and a window
# manager of its own, so that the manager touches no other test's windows.
# Keeps its screenshots in the directory given as second argument.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
pid=
window=
server=
manager=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    [ -n "$manager" ] && kill "$manager" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/picture_support.sh"

mkdir -p "$shots" || fail "cannot make $shots"
rm -f "$shots"/minimise-*.png

# Xvfb writes its display number to descriptor 3 once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 &
manager=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done

VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation "$binary" -w >"$work/out" 2>"$work/err" &
pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kartovo$' | head -1)
[ -n "$window" ] || fail "no window named Kartovo appeared"
wait_output "Selecting: #0"
shoot minimise-1-before 2
expect_race_picture minimise-1-before

wm_state() { xprop -id "$window" WM_STATE | sed -n 's/.*window state: //p'; }
wait_state() {
    for _ in $(seq 100); do
        [ "$(wm_state)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "window state $(wm_state), expected $1"
}

xdotool windowminimize "$window"
wait_state Iconic
fps_before=$(grep -o "FPS:" "$work/out" | wc -l)
sleep 3
kill -0 "$pid" 2>/dev/null || fail "the game ended while minimised"
fps_after=$(grep -o "FPS:" "$work/out" | wc -l)
[ "$fps_after" -ge $((fps_before + 2)) ] ||
    fail "the main loop stalled while minimised ($fps_before, then $fps_after frame-rate prints)"

# xdotool complains on standard error when it cannot read the active window;
# the window state below is what counts.
xdotool windowactivate --sync "$window" 2>/dev/null
wait_state Normal
shoot minimise-2-restored
expect_race_picture minimise-2-restored

xdotool key Escape
expect_clean_exit
expect_no_validation_message
echo "PASS"
