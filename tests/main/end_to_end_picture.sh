#!/bin/bash
# Plays the real game binary in a window with the validation layer on, driven
# by real key events, and looks at what a player sees: the race and the
# mini-map, a second player's strip, wire frame and back, a new swapchain, a new
# GPU, full-screen and back, a resized window; Escape ends it. Any validation
# message fails. Keeps its screenshots in the directory given as second
# argument and prints their paths.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pid=
window=
source "$(dirname "$0")/picture_support.sh"


start_game picture -w
wait_output "Selecting: #0"
xdotool mousemove --window "$window" 100 100

# One player: the whole window is player 0's strip.
shoot picture-1-one-player 2
[ "$(size_of picture-1-one-player)" = "800 600" ] || fail "screenshot of $(size_of picture-1-one-player)"
expect_race_picture picture-1-one-player

# Set 1, then set 2 joins: two strips side by side, each with its own camera.
xdotool key --delay 100 w y
shoot picture-2-two-players
expect_race_picture picture-2-two-players
for half in 0 0.5; do
    lit=$(lit_fraction picture-2-two-players "$half" 0.5 0.5 0.5)
    holds "$lit" ">" 0.3 || fail "the strip at x = $half of the width is mostly black (lit $lit)"
done
# Two chase views side by side: halves alike in kind, unlike the one view's two
# halves, but each from its own player's camera.
apart=$(halves_apart picture-2-two-players)
one=$(halves_apart picture-1-one-player)
holds "$apart" ">" 0.01 || fail "the two strips show the same picture (apart $apart)"
holds "$apart" "<" "$(awk -v o="$one" 'BEGIN { print o * 0.5 }')" ||
    fail "no two strips: halves $apart apart, the one view's halves $one"

# Wire frame: the triangles' insides go black.
filled=$(lit_fraction picture-2-two-players 0 0.5 1 0.5)
xdotool key F9
wait_output "Setting polygon mode to Line"
shoot picture-3-wire-frame
lines=$(lit_fraction picture-3-wire-frame 0 0.5 1 0.5)
holds "$lines" "<" "$(awk -v f="$filled" 'BEGIN { print f * 0.6 }')" ||
    fail "wire frame lit $lines of the lower half, filled $filled"
expect_minimap picture-3-wire-frame
xdotool key F9
wait_output "Setting polygon mode to Fill"
shoot picture-4-filled-again
expect_race_picture picture-4-filled-again

xdotool key F6
wait_output "Invalidating Swapchain!"
shoot picture-5-new-swapchain
expect_race_picture picture-5-new-swapchain

# The one device, chosen again.
xdotool key F5
wait_output "Invalidating GPU!"
for _ in $(seq 100); do
    [ "$(count_output "Selecting: #0")" -ge 2 ] && break
    sleep 0.1
done
[ "$(count_output "Available GPUs:")" -eq 2 ] || fail "the GPU list was not printed again"
[ "$(count_output "Selecting: #0")" -eq 2 ] || fail "the one device was not selected again"
shoot picture-6-new-gpu
expect_race_picture picture-6-new-gpu

xdotool key F11
wait_geometry 1280x720
shoot picture-7-full-screen
[ "$(size_of picture-7-full-screen)" = "1280 720" ] || fail "full-screen shot of $(size_of picture-7-full-screen)"
expect_race_picture picture-7-full-screen
xdotool key F11
wait_geometry 800x600

# A larger window: the picture follows its new size. Drawn at the old size, the
# mini-map would end at 480 pixels from the left, and the right strip at 800.
xdotool windowsize "$window" 1000 700
wait_geometry 1000x700
shoot picture-8-resized
[ "$(size_of picture-8-resized)" = "1000 700" ] || fail "resized shot of $(size_of picture-8-resized)"
expect_race_picture picture-8-resized
white=$(white_fraction picture-8-resized 0.49 0.1 0.11 0.2)
holds "$white" ">" 0.001 || fail "the mini-map did not grow with the window (white $white right of 490 px)"
lit=$(lit_fraction picture-8-resized 0.82 0.5 0.18 0.5)
holds "$lit" ">" 0.3 || fail "the right strip does not reach the new right edge (lit $lit)"

xdotool key Escape
expect_clean_exit
expect_no_validation_message
echo "PASS"
