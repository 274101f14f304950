#!/bin/bash
# Plays the real game binary with three computer drivers and nobody at the keys,
# with the validation layer on: the drivers race to the end by themselves and
# one of them wins; R starts a new race in which they drive again; Escape ends
# the game with status 0. Map 0 (its laps are the shortest) keeps the race to
# about two minutes. Keeps its screenshots in the directory given as second
# argument.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pid=
window=
source "$(dirname "$0")/picture_support.sh"


start_game bots -w -i 0 --bots 3
wait_output "Selecting: #0"

# The drivers get no strip of their own: player 0's view fills the window.
shoot bots-1-start 2
expect_race_picture bots-1-start

# Each driver's laps are announced like anyone's, by its own number; nobody
# touches a key, so player 0 completes none.
wait_output "completed lap 1" 90
wait_output "has won the game!" 200
winner=$(grep -oE "Player #[0-9]+ has won the game!" "$work/out" | head -1)
case "$winner" in
    "Player #1 has won the game!" | "Player #2 has won the game!" | "Player #3 has won the game!") ;;
    *) fail "the winner is not one of the drivers: $winner" ;;
esac
grep -qE "Player #0 completed lap" "$work/out" && fail "player 0 completed a lap without a key pressed"
# The winner's view from above fills the window; the mini-map stays.
shoot bots-2-won
lit=$(lit_fraction bots-2-won 0 0 1 1)
holds "$lit" ">" 0.1 || fail "bots-2-won: the winner's view is mostly black (lit $lit)"
expect_minimap bots-2-won

# A new race, with the drivers in it: player 0 stands still on the start line,
# so whatever moves in its view two seconds apart is a driver.
xdotool mousemove --window "$window" 100 100
xdotool key r
shoot bots-3-restarted 2
shoot bots-4-two-seconds-later 2
expect_race_picture bots-4-two-seconds-later
# The upper part of the picture only: the heads-up display's running time in the
# lower corner changes anyway.
upper=$(crop bots-3-restarted 0 0 1 0.7)
moved=$($convert \( "$shots/bots-3-restarted.png" -crop "$upper" +repage \) \
    \( "$shots/bots-4-two-seconds-later.png" -crop "$upper" +repage \) \
    -compose difference -composite -colorspace gray -threshold 5% -format "%[fx:mean]" info:)
holds "$moved" ">" 0.0005 || fail "nothing moved in the new race (changed $moved)"

xdotool key Escape
expect_clean_exit
expect_no_validation_message
echo "PASS"
