#!/bin/bash
# Plays the real game binary with the validation layer on while three computer
# drivers race on the smallest map with nobody touching a key, to the end, and
# reads the final order back from a screenshot: the winner has no view of its
# own, so the overview fills the window with a row per player (the idle shown
# player included), in place order, each in its player's colour with its place
# and best lap; the rows of the players who finished follow the order in which
# the console said they completed their last lap. Any validation message fails.
# Keeps its screenshots in the directory given as second argument.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pid=
window=
source "$(dirname "$0")/picture_support.sh"


start_game final -w --bots 3 -i 0
# About a minute and a half of racing on this machine.
wait_output "has won the game!" 240
winner=$(grep -o "Player #[0-9]* has won" "$work/out" | grep -o "[0-9]*")
shoot final-1-order 2
# Who had completed three laps when the picture was taken, in that order.
finishers=$(grep -o "Player #[0-9]* completed lap 3 " "$work/out" | grep -o "#[0-9]*" | tr -d '#')

# Player 0 is the shown player nobody drives, players 1 to 3 the computers.
mapfile -t rows < <(read_final_order final-1-order 800 600 4)
printf 'row: %s\n' "${rows[@]}"
[ "${#rows[@]}" -eq 4 ] || fail "read ${#rows[@]} rows"
seen=
for r in 0 1 2 3; do
    read -r colour place minutes <<<"${rows[$r]}"
    [ "$place" = "$((r + 1))" ] || fail "row $((r + 1)) shows place $place"
    id=
    for p in 0 1 2 3; do
        [ "$(player_colour "$p")" = "$colour" ] && id=$p
    done
    [ -n "$id" ] || fail "row $((r + 1)) is in no player's colour ($colour)"
    case " $seen " in *" $id "*) fail "player $id has two rows" ;; esac
    seen="$seen $id"
done
read -r first_id <<<"$(echo $seen | cut -d' ' -f1)"
[ "$first_id" = "$winner" ] || fail "the first row is player $first_id's, the winner is player $winner"
[ "$(echo $seen | cut -d' ' -f1-$(echo $finishers | wc -w))" = "$(echo $finishers)" ] ||
    fail "rows of players$seen, finished in the order $(echo $finishers)"
read -r _ _ minutes <<<"${rows[0]}"
[ "$minutes" = "0" ] || fail "the winner's best lap starts with $minutes, not a minute digit"
read -r _ _ minutes <<<"${rows[3]}"
[ "$minutes" = "?" ] || fail "the idle player shows a best lap ($minutes)"

xdotool key Escape
expect_clean_exit
expect_no_validation_message
echo "PASS"
