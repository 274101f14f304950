# Helpers of the end-to-end scripts that play the real game binary: the
# window, its output, and what its screenshots show. Sourced; the script sets
# `work` (a scratch directory), `shots` (where kept screenshots go), `pid` (the
# game's process) and `window` (its X window) as they become known.

convert=/usr/bin/convert  # another `convert` may come first on PATH
import=/usr/bin/import
identify=/usr/bin/identify

fail() {
    echo "FAIL: $*"
    echo "--- stdout ---"; tr '\r' '\n' <"$work/out" | head -120
    echo "--- stderr ---"; head -40 "$work/err"
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

# Starts `$binary` with the validation layer on and the arguments after `$1`,
# with its output in `$work`, and waits for its 800 × 600 window; first clears
# the kept screenshots whose names begin with `$1`-.
start_game() {
    local prefix=$1
    shift
    mkdir -p "$shots" || fail "cannot make $shots"
    rm -f "$shots/$prefix"-*.png
    VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation "$binary" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Kartovo$' | head -1)
    [ -n "$window" ] || fail "no window named Kartovo appeared"
    wait_geometry 800x600
}

# Waits up to `$2` seconds (default 30) for the game to print `$1`.
wait_output() {
    for _ in $(seq $((${2:-30} * 10))); do
        grep -qF -- "$1" "$work/out" && return 0
        kill -0 "$pid" 2>/dev/null || fail "the game ended while waiting for: $1"
        sleep 0.1
    done
    fail "stdout lacks: $1"
}

# How often the game printed `$1`.
count_output() { grep -cF -- "$1" "$work/out"; }

geometry() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }
wait_geometry() {
    for _ in $(seq 100); do
        [ "$(geometry)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "window geometry $(geometry), expected $1"
}

# Lets the game draw a few frames of what it was last told, then takes a
# screenshot of its window as $shots/$1.png and says where it is.
shoot() {
    sleep "${2:-1.5}"
    kill -0 "$pid" 2>/dev/null || fail "the game ended before screenshot $1"
    $import -window "$window" "$shots/$1.png" || fail "no screenshot of the window"
    echo "screenshot: $shots/$1.png"
}

size_of() { $identify -format "%w %h" "$shots/$1.png"; }

# Region `$2`..`$5` (x, y, width, height as fractions of the picture) of
# screenshot `$1`, as an ImageMagick crop geometry.
crop() {
    read -r w h < <(size_of "$1")
    awk -v w="$w" -v h="$h" -v x="$2" -v y="$3" -v cw="$4" -v ch="$5" \
        'BEGIN { printf "%dx%d+%d+%d", cw * w, ch * h, x * w, y * h }'
}

# Fraction of the pixels of a region (screenshot, x, y, width, height) that are
# pure white: the mini-map's track.
white_fraction() {
    $convert "$shots/$1.png" -crop "$(crop "$@")" +repage -fill black +opaque white -colorspace gray \
        -format "%[fx:mean]" info:
}

# Fraction of the pixels of a region that are not black (a grey level above 3 %).
lit_fraction() {
    $convert "$shots/$1.png" -crop "$(crop "$@")" +repage -colorspace gray -threshold 3% -format "%[fx:mean]" info:
}

# Number of distinct colours in a region.
colours() {
    $convert "$shots/$1.png" -crop "$(crop "$@")" +repage -format "%k" info:
}

# Fraction of the pixels that differ by more than 5 % between the left and the
# right half of a screenshot.
halves_apart() {
    local left right
    left=$(crop "$1" 0 0 0.5 1)
    right=$(crop "$1" 0.5 0 0.5 1)
    $convert \( "$shots/$1.png" -crop "$left" +repage \) \( "$shots/$1.png" -crop "$right" +repage \) \
        -compose difference -composite -colorspace gray -threshold 5% -format "%[fx:mean]" info:
}

# Whether `$1 $2 $3` holds for two decimal numbers (e.g. `more 0.3 than 0.1`).
holds() { awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { exit !((op == ">") ? a > b : a < b) }'; }

# What the player sees in a screenshot: a lit, many-coloured race in the lower
# half, and the white track of the mini-map in the upper middle.
expect_race_picture() {
    local lit n
    lit=$(lit_fraction "$1" 0 0.5 1 0.5)
    holds "$lit" ">" 0.3 || fail "$1: the lower half is mostly black (lit $lit)"
    n=$(colours "$1" 0 0.5 1 0.5)
    [ "$n" -ge 50 ] || fail "$1: the lower half has only $n colours"
    expect_minimap "$1"
}

expect_minimap() {
    local white
    white=$(white_fraction "$1" 0.4 0.1 0.2 0.2)
    holds "$white" ">" 0.001 || fail "$1: no white mini-map track in the upper middle (white $white)"
}

# No validation message on either stream (the layer writes its errors to
# standard output), and nothing at all on standard error.
expect_no_validation_message() {
    grep -qE "Validation|VUID-" "$work/out" && fail "the validation layer reported"
    [ ! -s "$work/err" ] || fail "unexpected standard error output"
}

# Waits up to 10 s for the game to end; its exit status must be 0.
expect_clean_exit() {
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the game did not quit"
    wait "$pid"
    local status=$?
    pid=
    [ "$status" -eq 0 ] || fail "exit status $status"
}

# The heads-up display, read back from screenshots. Its layout is the game's:
# a panel in each strip's lower left corner, in whole pixels per glyph unit, and
# seven-segment figures 4 × 7 units large.

# Pixels per glyph unit of the panel in a strip of `$1` × `$2` pixels.
panel_unit() {
    awk -v w="$1" -v h="$2" 'BEGIN { u = w * 0.6 / 60; v = h * 0.2 / 48; if (v < u) u = v; u = int(u); print (u < 1 ? 1 : u) }'
}

# Whether the pixel at (`$2`, `$3`) of screenshot `$1` has colour `$4` ("r,g,b", 0 to 255).
pixel_is() {
    $convert "$shots/$1.png" -crop "1x1+$2+$3" +repage -depth 8 txt:- |
        awk -v want="$4" 'BEGIN { split(want, c, ",") }
            /^[0-9]/ { split($0, f, /[,:() ]+/); d = f[3] - c[1]; e = f[4] - c[2]; g = f[5] - c[3]
                       if (d < 0) d = -d; if (e < 0) e = -e; if (g < 0) g = -g; found = (d + e + g < 60) }
            END { exit !found }'
}

# The seven-segment figure whose cell has its top-left corner at pixel (`$2`,
# `$3`) of screenshot `$1`, `$4` pixels per glyph unit, lit in colour `$5`
# ("r,g,b"): a digit, or "?" for any other pattern (nothing lit included). Each
# segment is sampled at its middle.
read_figure() {
    local u=$4
    $convert "$shots/$1.png" -crop "$((4 * u))x$((7 * u))+$2+$3" +repage -depth 8 txt:- |
        awk -v u="$u" -v want="$5" '
            BEGIN {
                split(want, c, ",")
                # Middles of segments a to g, in glyph units.
                split("2 0.5 3.5 2 3.5 5 2 6.5 0.5 5 0.5 2 2 3.5", m, " ")
                split("63 6 91 79 102 109 125 7 127 111", codes, " ")
            }
            /^[0-9]/ {
                split($0, f, /[,:() ]+/)
                d = f[3] - c[1]; e = f[4] - c[2]; g = f[5] - c[3]
                if (d < 0) d = -d; if (e < 0) e = -e; if (g < 0) g = -g
                lit[f[1] "," f[2]] = (d + e + g < 60)
            }
            END {
                bits = 0
                for (s = 0; s < 7; s++) {
                    if (lit[int(m[2 * s + 1] * u) "," int(m[2 * s + 2] * u)]) bits += 2 ^ s
                }
                for (k = 1; k <= 10; k++) if (codes[k] == bits) { print k - 1; exit }
                print "?"
            }'
}

# What the panel of the strip at `$2` pixels from the left, `$3` × `$4` pixels
# large, shows in screenshot `$1` in colour `$5`: "place lap total", each a
# digit or "?". Also fails unless the panel carries the colour mark.
read_panel() {
    local u x y
    u=$(panel_unit "$3" "$4")
    x=$(($2 + 2 * u))
    y=$(($4 - 2 * u - 48 * u))
    pixel_is "$1" $((x + 3 * u)) $((y + 24 * u)) "$5" || fail "$1: no colour mark ($5) in the panel at x = $2"
    echo "$(read_figure "$1" $((x + 6 * u)) $((y + 2 * u)) $((2 * u)) "$5")" \
        "$(read_figure "$1" $((x + 24 * u)) $((y + 19 * u)) "$u" "$5")" \
        "$(read_figure "$1" $((x + 34 * u)) $((y + 19 * u)) "$u" "$5")"
}

# The colour ("r,g,b") of the pixel at (`$2`, `$3`) of screenshot `$1`.
pixel_colour() {
    $convert "$shots/$1.png" -crop "1x1+$2+$3" +repage -depth 8 txt:- |
        awk '/^[0-9]/ { split($0, f, /[,:() ]+/); print f[3] "," f[4] "," f[5] }'
}

# The colour of player `$1` on the screen: six colours, repeating with the id.
player_colour() {
    local colours=(255,0,0 0,255,0 0,0,255 255,255,0 0,255,255 255,0,255)
    echo "${colours[$(($1 % 6))]}"
}

# The final order in the middle of a `$2` × `$3` screenshot `$1` of `$4` rows:
# per row "colour place first-digit-of-best-lap", read as the game lays it out.
read_final_order() {
    local w=$2 h=$3 rows=$4 u x y r colour
    u=$(awk -v w="$w" -v h="$h" -v n="$rows" 'BEGIN { bh = 6 + n * 10 - 3; u = w * 0.6 / 62; v = h * 0.6 / bh
        if (v < u) u = v; u = int(u); print (u < 1 ? 1 : u) }')
    x=$(((w - 62 * u) / 2 + 3 * u))
    y=$(((h - (3 + rows * 10) * u) / 2 + 3 * u))
    for ((r = 0; r < rows; r++)); do
        colour=$(pixel_colour "$1" $((x + 2 * u)) $((y + r * 10 * u + 3 * u)))
        echo "$colour $(read_figure "$1" $((x + 6 * u)) $((y + r * 10 * u)) "$u" "$colour")" \
            "$(read_figure "$1" $((x + 28 * u)) $((y + r * 10 * u)) "$u" "$colour")"
    done
}
