#!/bin/bash
# Plays a race across two real game binaries on loopback, with the validation
# layer on in both: a host with three computer drivers and a machine that joins
# it. The joined machine shows the host's race and prints the same lap and
# winner lines; closing it makes the host print its player's "left" line and go
# on (R starts the next race); a machine that joins again and then loses its
# host (killed) prints the lost-connection line within 5 s and goes on alone.
# Keeps its screenshots in the directory given as second argument.
set -u
binary=$1
shots=$2
work=$(mktemp -d)
pid=
window=
source "$(dirname "$0")/picture_support.sh"
host_pid=
guest_pid=
cleanup() {
    for p in $host_pid $guest_pid; do kill -9 "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"
rm -f "$shots"/network-*.png

# A UDP port nobody uses now.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

kartovo_windows() { xdotool search --onlyvisible --name '^Kartovo$' 2>/dev/null | sort; }

# Starts the game as `$1` (host or guest) with the remaining arguments; its
# output goes to $work/$1.out and .err, its pid to ${1}_pid, its window (the
# Kartovo window that was not there before) to ${1}_window. Both games open
# their windows at the same place: the newer one is on top.
launch() {
    local role=$1 before found
    shift
    before=$(kartovo_windows)
    VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation "$binary" "$@" >"$work/$role.out" 2>"$work/$role.err" &
    eval "${role}_pid=$!"
    for _ in $(seq 200); do
        found=$(comm -13 <(echo "$before") <(kartovo_windows) | head -1)
        [ -n "$found" ] && break
        kill -0 "$(eval echo "\$${role}_pid")" 2>/dev/null || break
        sleep 0.1
    done
    eval "${role}_window=$found"
}

# Points the helpers of picture_support.sh at `$1`'s process, output and window.
use() {
    pid=$(eval echo "\$${1}_pid")
    window=$(eval echo "\$${1}_window")
    ln -sf "$work/$1.out" "$work/out"
    ln -sf "$work/$1.err" "$work/err"
    [ -n "$window" ] || fail "no window of the $1 appeared"
}

launch host -w -i 0 --bots 3 --host "$port"
use host
wait_output "Hosting a race on port $port"
wait_output "Selecting: #0"

launch guest -w --join "127.0.0.1:$port"
use guest
wait_output "Joined the race at 127.0.0.1:$port"
wait_output "Selecting: #0"
use host
# Player 0 is the host's own, 1 to 3 its drivers: the joined machine's player is 4.
wait_output "Player #4 joined from 127.0.0.1:" 10

# The joined machine's view: its own car, the host's track, the drivers moving.
use guest
shoot network-1-joined 2
expect_race_picture network-1-joined
shoot network-2-two-seconds-later 2
upper=$(crop network-1-joined 0 0 1 0.7)
moved=$($convert \( "$shots/network-1-joined.png" -crop "$upper" +repage \) \
    \( "$shots/network-2-two-seconds-later.png" -crop "$upper" +repage \) \
    -compose difference -composite -colorspace gray -threshold 5% -format "%[fx:mean]" info:)
holds "$moved" ">" 0.0005 || fail "the joined machine shows nothing moving (changed $moved)"

# Both machines name the same winner and the same laps.
use host
wait_output "has won the game!" 240
use guest
wait_output "has won the game!" 10
host_winner=$(grep -oE "Player #[0-9]+ has won the game!" "$work/host.out" | head -1)
guest_winner=$(grep -oE "Player #[0-9]+ has won the game!" "$work/guest.out" | head -1)
[ "$host_winner" = "$guest_winner" ] || fail "the host says '$host_winner', the joined machine '$guest_winner'"
case "$host_winner" in
    "Player #1 "* | "Player #2 "* | "Player #3 "*) ;;
    *) fail "the winner is not one of the host's drivers: $host_winner" ;;
esac
lap_lines() { grep -oE "Player #[0-9]+ completed lap [0-9]+ \([0-9.]+ seconds\)" "$1"; }
[ "$(lap_lines "$work/host.out")" = "$(lap_lines "$work/guest.out")" ] ||
    fail "the lap lines differ: $(diff <(lap_lines "$work/host.out") <(lap_lines "$work/guest.out"))"

# The joined machine closes: the host prints its player's line and goes on.
xdotool mousemove --window "$window" 100 100
xdotool key Escape
expect_clean_exit
guest_pid=
expect_no_validation_message
use host
wait_output "Player #4 left" 5
xdotool mousemove --window "$window" 100 100
xdotool key r
shoot network-3-host-restarted 2
expect_race_picture network-3-host-restarted

# A machine joins again; the host dies; the machine goes on alone within 5 s.
launch guest -w --join "127.0.0.1:$port"
use guest
wait_output "Joined the race at 127.0.0.1:$port"
use host
wait_output "joined from 127.0.0.1:" 10
kill -9 "$host_pid"
wait "$host_pid" 2>/dev/null
host_pid=
grep -qE "Validation|VUID-" "$work/host.out" && fail "the validation layer reported on the host"
[ ! -s "$work/host.err" ] || fail "the host wrote to standard error: $(head -5 "$work/host.err")"
use guest
killed=$(date +%s.%N)
wait_output "Lost the connection to 127.0.0.1:$port" 5
lost=$(date +%s.%N)
echo "lost-connection line after $(awk -v a="$killed" -v b="$lost" 'BEGIN { printf "%.1f", b - a }') s"
shoot network-4-alone 2
expect_race_picture network-4-alone
xdotool mousemove --window "$window" 100 100
xdotool key w
sleep 1
xdotool key Escape
expect_clean_exit
guest_pid=
expect_no_validation_message
echo "PASS"
