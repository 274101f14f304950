#!/bin/bash
# Plays the real game binary in a window on the current X display, driven by
# real key events: W joins set 1, F10 lists the video modes, F11 goes full-screen
# and back, Escape quits. Checks the exit status, the window's geometry and icon,
# and the standard output, where the validation layer would report. A second
# argument, an extended regular expression, names the layer's messages that are
# allowed (the notes a best-practices run is known to give, with their reason in
# the README); every other message fails the run.
set -u
binary=$1
allowed=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    echo "--- stdout ---"; cat -A "$work/out" | head -80
    echo "--- stderr ---"; cat "$work/err"
    kill "$pid" 2>/dev/null
    exit 1
}

VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation "$binary" -w >"$work/out" 2>"$work/err" &
pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kartovo$' | head -1)
[ -n "$window" ] || fail "no window named Kartovo appeared"

geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }
wait_geometry() {
    for _ in $(seq 50); do
        [ "$(geometry)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "window geometry $(geometry), expected $1"
}

wait_geometry 800x600
xprop -id "$window" _NET_WM_ICON | grep -qF "Icon (32 x 32):" || fail "the window has no 32 x 32 icon"
xdotool mousemove --window "$window" 100 100
xdotool key --delay 50 w
xdotool key F10
xdotool key F11
wait_geometry 1280x720
xdotool key F11
wait_geometry 800x600
sleep 1.2  # at least one whole second of the game clock for the frame-rate line
xdotool key Escape

for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the game did not quit on Escape"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

expect_text() { grep -qF -- "$1" "$work/out" || fail "stdout lacks: $1"; }
expect_text " ------------ KARTOVO ----------- "
expect_text "Have fun, together!"
expect_text "== Keyboard Controls =="
expect_text "  Quit:                   Escape or F12"
expect_text "Player set 5 (Numpad):"
expect_text "Video modes of screen"
expect_text "1280x720 @ 0Hz"
grep -q $'\rFPS: [ 0-9]\{4\} ' "$work/out" || fail "stdout lacks a frame-rate line"
reported=$(grep -E "Validation|VUID-|SYNC-HAZARD" "$work/out")
[ -n "$allowed" ] && reported=$(printf '%s\n' "$reported" | grep -vE -- "$allowed")
[ -n "$reported" ] && fail "the validation layer reported: $(printf '%s\n' "$reported" | head -5)"
[ ! -s "$work/err" ] || fail "unexpected standard error output"
echo "PASS"
