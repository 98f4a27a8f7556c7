#!/usr/bin/env bash
# show.sh - what changing medium costs in `orvo show`: the 4000x3000
# photograph, then a WAVE sound, then an AVI movie, played one after
# another by one `orvo show --measure` (headless, each medium giving way as
# soon as it is on show or playing), against opening each directly:
# `orvo view --snapshot` of the photograph and `orvo play --info` of the
# sound and of the movie, whole processes against whole processes (goal:
# at most 1.2 times).  Then the per-change costs `orvo show` reports itself,
# and how late the transition to a second, prefetched copy of the
# photograph starts after its due time (goal: within one 16 ms frame).
# The pictures after the first come decoded ahead, at the reduction of the
# JPEG that still covers the view.  Last, the time to the first picture on
# show of a folder of 20,000 pictures (hard links of the photograph)
# against the photograph alone.
#
# The sound and movie are the movie tests' fixtures (tests/movie/make-
# fixtures.sh, needs ffmpeg); the view is 1024x768 throughout.
#
#   bench/show.sh            11 rounds (after one warm-up round)
#   ROUNDS=5 bench/show.sh
#   ORVO=build/my-rel/orvo bench/show.sh
set -euo pipefail
bench=show
source "$(dirname "$(readlink -f "$0")")/common.sh"
need ffmpeg ffprobe

bash "$root/tests/movie/make-fixtures.sh" "$out/media" > /dev/null
photo=$BENCH_WORK/photo_q75_420.jpg
cp "$photo" "$out/a.jpg"
cp "$photo" "$out/b.jpg"
cp "$photo" "$out/c.jpg"
wav=$out/media/tone.wav
avi=$out/media/movie.avi
export SDL_AUDIODRIVER=dummy

compare "JPEG 4000x3000 -> WAVE -> AVI: orvo show against opening each directly" \
    "show=$orvo show --measure --delay 0 --size 1024x768 $photo $wav $avi" \
    "direct=$orvo view --snapshot $out/v.png --size 1024x768 --fit $photo && $orvo play --info $wav && $orvo play --info $avi"

# The changes as orvo show times them (median of the rounds, in ms): each
# medium from its request to its first paint, and the prefetched picture's
# lateness against its due time.
declare -A costs=()
for round in $(seq "$rounds"); do
    while read -r _ path _ load rest; do
        name=$(basename "$path")
        costs[$name]+="$load "
        if [[ $rest == late-ms* ]]; then costs[late]+="${rest#late-ms } "; fi
    done < <("$orvo" show --measure --delay 1 --size 1024x768 "$out/a.jpg" "$wav" "$avi" "$out/b.jpg" "$out/c.jpg" | grep '^show ')
done
echo "== the changes as orvo show times them ($rounds rounds, median ms)"
for name in a.jpg tone.wav movie.avi b.jpg c.jpg late; do
    label=$name
    case $name in
        a.jpg) label="first picture (JPEG 4000x3000, decoded at once)" ;;
        tone.wav) label="picture -> WAVE" ;;
        movie.avi) label="WAVE -> AVI" ;;
        b.jpg) label="AVI -> JPEG 4000x3000 (prefetched)" ;;
        c.jpg) label="JPEG -> JPEG 4000x3000 at its due time (prefetched)" ;;
        late) label="  its first paint after the due time" ;;
    esac
    # median_us takes whole numbers; these are milliseconds.
    printf '   %-52s %6s ms\n' "$label" "$(median_us "${costs[$name]}")"
done

# The first picture of a folder of 20,000 against one file: the time until
# `orvo show --measure` reports it painted (its first line), the process
# then stopped.
mkdir -p "$out/folder"
for i in $(seq -w 1 20000); do ln "$photo" "$out/folder/p$i.jpg"; done
first_shown_us() {
    rm -f "$out/first.txt"
    local start end pid
    start=$(now_ns)
    "$orvo" show --measure --delay 600 --size 1024x768 "$1" > "$out/first.txt" &
    pid=$!
    until [ -s "$out/first.txt" ]; do sleep 0.002; done
    end=$(now_ns)
    kill "$pid"
    wait "$pid" 2> /dev/null || true
    echo $(( (end - start) / 1000 ))
}
one="" folder=""
for round in $(seq 0 "$rounds"); do
    a=$(first_shown_us "$photo")
    b=$(first_shown_us "$out/folder")
    if [ "$round" -gt 0 ]; then one+="$a " folder+="$b "; fi
done
echo "== the first picture on show ($rounds rounds, median)"
printf '   %-52s %8.1f ms\n' "one JPEG 4000x3000" "$(awk -v u="$(median_us "$one")" 'BEGIN{print u/1000}')"
printf '   %-52s %8.1f ms\n' "a folder of 20,000 of them" "$(awk -v u="$(median_us "$folder")" 'BEGIN{print u/1000}')"
