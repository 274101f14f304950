#!/bin/bash
# Plays the real game binary in a window with the validation layer on and reads
# the heads-up display back from screenshots: with two players, each strip's
# panel in its player's colour says lap 1 of 3 and a place of its own, and
# the picture around it (the race, the mini-map) is still there. Any validation
# message fails. Keeps its screenshots in the directory given as second argument.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pid=
window=
source "$(dirname "$0")/picture_support.sh"


red=255,0,0
green=0,255,0

start_game hud -w
wait_output "Selecting: #0"
xdotool mousemove --window "$window" 100 100

# Set 1 (player 0, red), then set 2 (player 1, green): two strips of 400 × 600.
xdotool key --delay 100 w y
shoot hud-1-two-players 2
expect_race_picture hud-1-two-players
read -r place0 lap0 total0 < <(read_panel hud-1-two-players 0 400 600 "$red")
read -r place1 lap1 total1 < <(read_panel hud-1-two-players 400 400 600 "$green")
echo "left strip: place $place0, lap $lap0/$total0; right strip: place $place1, lap $lap1/$total1"
[ "$lap0/$total0" = "1/3" ] || fail "the left strip shows lap $lap0/$total0"
[ "$lap1/$total1" = "1/3" ] || fail "the right strip shows lap $lap1/$total1"
[ "$(printf '%s\n' "$place0" "$place1" | sort | tr '\n' ' ')" = "1 2 " ] ||
    fail "the strips show places $place0 and $place1"

# The panels sit in the lower corners: the road ahead in the upper middle of
# each strip is not covered by a panel's dark backing.
for half in 0.15 0.65; do
    lit=$(lit_fraction hud-1-two-players "$half" 0.35 0.2 0.3)
    holds "$lit" ">" 0.3 || fail "the road ahead in the strip at x = $half is covered (lit $lit)"
done

xdotool key Escape
expect_clean_exit
expect_no_validation_message
echo "PASS"
