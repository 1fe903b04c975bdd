#!/usr/bin/env bash
# Times conversions through the encoder component (bench/trx_bench) against the ffmpeg tool and
# prints per row the median wall times, the wall and CPU-time ratios (ours / the tool's), both peak
# memories per task and the row's goal.
#
# Rows: equal settings (codecs single-threaded on both sides: the engine's own overhead), default
# threading (what a user runs: our share of the machine against the tool's defaults), the time a
# stop takes to return (three HD conversions; a conversion waiting on a stalled FIFO) and a pause
# to halt the codecs, and the preview's cost.
#
# Usage: bench/run.sh [BUILD_DIR]      (default build/Release, configured and built when needed)
# Environment: RUNS (runs per row, default 5), JOBS (row names to run, default all; "preview" is
# the preview comparison), KEEP=1 keeps the work folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/Release}
runs=${RUNS:-5}
only=${JOBS:-}

if [ ! -f "$build/CMakeCache.txt" ]; then
  # Symbols stay for profiling (perf record).
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTRX_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS=-g >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target trx_bench myutil >/dev/null
bench=$build/bench/trx_bench
libav=$build/bin/LibAV

work=$(mktemp -d "${TMPDIR:-/tmp}/trx_bench.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
want() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }

echo "making sources in $work" >&2
ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
   -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest "$work/src720.mp4"
ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
   -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest "$work/src1080.mp4"
ff -i "$work/src720.mp4" -c copy "$work/src720.mkv"
for i in 1 2 3 4 5 6; do cp "$work/src720.mp4" "$work/batch$i.mp4"; done

# Equal settings: single-threaded codecs on both sides (ours through the driver's switch).
FFT=(-threads 1 -filter_threads 1)
TFFMPEG="ffmpeg -nostdin -hide_banner -loglevel error -y"

# name | input | output extension | the tool's output options | our option text
EQUAL=(
  "x264_aac_mp4|src720.mp4|mp4|-c:v libx264 -b:v 2000k -c:a aac -b:a 128k|vcodec=libx264;b=2000k;acodec=aac;ab=128k"
  "mpeg4_mp3_avi|src720.mp4|avi|-c:v mpeg4 -b:v 2000k -c:a libmp3lame -b:a 128k|vcodec=mpeg4;b=2000k;acodec=libmp3lame;ab=128k"
  "aac_audio_m4a|src720.mp4|m4a|-vn -c:a aac -b:a 128k|vn=1;acodec=aac;ab=128k"
  "copy_mkv_mp4|src720.mkv|mp4|-c copy|vcodec=copy;acodec=copy"
)
# Default threading: what a user runs.
AUTO=(
  "x264_auto|src720.mp4|mp4|-c:v libx264 -b:v 2000k -c:a aac -b:a 128k|vcodec=libx264;b=2000k;acodec=aac;ab=128k"
  "x264_1080p_auto|src1080.mp4|mp4|-c:v libx264 -b:v 4000k -c:a aac -b:a 128k|vcodec=libx264;b=4000k;acodec=aac;ab=128k"
)
BATCH_FF="-c:v mpeg4 -b:v 2000k -c:a libmp3lame -b:a 128k"
BATCH_OURS="vcodec=mpeg4;b=2000k;acodec=libmp3lame;ab=128k"
X264_FF="-c:v libx264 -b:v 2000k -c:a aac -b:a 128k"
X264_OURS="vcodec=libx264;b=2000k;acodec=aac;ab=128k"
HD_OURS="vcodec=libx264;b=4000k;acodec=aac;ab=128k"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
# Peak resident set of a /usr/bin/time -v report in MB, and its user + system CPU seconds.
peak_mb() { awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
cpu_s() { awk '/User time \(seconds\)/ { u = $NF } /System time \(seconds\)/ { s = $NF } END { printf "%.2f", u + s }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
maxof() { printf '%s\n' "$@" | sort -g | tail -1; }
sumof() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.2f", s }'; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo "?"; }
# "ok" when ratio <= limit and our memory per task is at most 30 MB over the tool's.
verdict() { awk -v r="$1" -v l="$2" -v o="$3" -v f="$4" 'BEGIN { print (r <= l && o - f <= 30) ? "ok" : "MISSED" }'; }

printf '%-16s %8s %8s %6s %7s %7s %6s %8s %8s %7s %7s  %s\n' row ours_s tool_s wall_x ours_cpu tool_cpu cpu_x \
  ours_MB tool_MB ours_d tool_d goal
# Runs one row RUNS times: medians of wall and CPU time of each side, the largest peak per task.
run_row() {
  local name=$1 ours_cmd=$2 ff_cmd=$3 ours_out=$4 ff_out=$5 ours_tasks=$6 limit=$7
  local ow=() fw=() oc=() fc=() om=() fm=()
  for _ in $(seq "$runs"); do
    rm -f "$work"/ours_* "$work"/ff_* "$work"/*.time
    local t0 t1
    t0=$(now)
    if ! /usr/bin/time -v -o "$work/ours.time" bash -c "$ours_cmd" >"$work/ours.log" 2>&1; then
      echo "$name: our run failed:" >&2
      tail -5 "$work/ours.log" >&2
      return 0
    fi
    t1=$(now)
    ow+=("$(sub "$t1" "$t0")")
    oc+=("$(cpu_s "$work/ours.time")")
    om+=("$(awk -v p="$(peak_mb "$work/ours.time")" -v n="$ours_tasks" 'BEGIN { printf "%.1f", p / n }')")
    t0=$(now)
    bash -c "$ff_cmd" >"$work/ff.log" 2>&1 || { echo "$name: ffmpeg failed" >&2; tail -5 "$work/ff.log" >&2; return 0; }
    t1=$(now)
    fw+=("$(sub "$t1" "$t0")")
    local peaks=() cpus=()
    for f in "$work"/ff*.time; do
      peaks+=("$(peak_mb "$f")")
      cpus+=("$(cpu_s "$f")")
    done
    fc+=("$(sumof "${cpus[@]}")")
    fm+=("$(maxof "${peaks[@]}")")
  done
  local mo mf co cf ratio mo_mb mf_mb
  mo=$(median "${ow[@]}")
  mf=$(median "${fw[@]}")
  co=$(median "${oc[@]}")
  cf=$(median "${fc[@]}")
  ratio=$(div "$mo" "$mf")
  mo_mb=$(maxof "${om[@]}")
  mf_mb=$(maxof "${fm[@]}")
  printf '%-16s %8.3f %8.3f %6.3f %7.2f %7.2f %6.3f %8s %8s %7.2f %7.2f  wall_x <= %s, MB <= tool+30: %s\n' \
    "$name" "$mo" "$mf" "$ratio" "$co" "$cf" "$(div "$co" "$cf")" "$mo_mb" "$mf_mb" \
    "$(duration "$ours_out")" "$(duration "$ff_out")" "$limit" "$(verdict "$ratio" "$limit" "$mo_mb" "$mf_mb")"
}

one_job() { # name input ext ffopts ours ours-threads-switch tool-threads limit
  local name=$1 input=$2 ext=$3 ffopts=$4 ours=$5 oth=$6 fth=$7 limit=$8
  want "$name" || return 0
  run_row "$name" \
    "'$bench' --quiet -n 1 $oth --libav '$libav' --job '$work/$input' '$work/ours_$name.$ext' '$ours'" \
    "/usr/bin/time -v -o '$work/ff.time' $TFFMPEG $fth -i '$work/$input' $fth $ffopts '$work/ff_$name.$ext'" \
    "$work/ours_$name.$ext" "$work/ff_$name.$ext" 1 "$limit"
}

for spec in "${EQUAL[@]}"; do
  IFS='|' read -r name input ext ffopts ours <<<"$spec"
  one_job "$name" "$input" "$ext" "$ffopts" "$ours" "--threads 1" "${FFT[*]}" 1.03
done

# Six files, three at a time, single-threaded: one process of ours against six tool processes
# three at a time.
if want batch6_n3; then
  jobs_args=""
  for i in 1 2 3 4 5 6; do jobs_args+=" --job '$work/batch$i.mp4' '$work/ours_b$i.avi' '$BATCH_OURS'"; done
  run_row batch6_n3 \
    "'$bench' --quiet -n 3 --threads 1 --libav '$libav' $jobs_args" \
    "printf '%s\n' 1 2 3 4 5 6 | xargs -P 3 -I{} /usr/bin/time -v -o '$work/ff_{}.time' $TFFMPEG ${FFT[*]} -i '$work/batch{}.mp4' ${FFT[*]} $BATCH_FF '$work/ff_b{}.avi'" \
    "$work/ours_b6.avi" "$work/ff_b6.avi" 3 1.03
fi

for spec in "${AUTO[@]}"; do
  IFS='|' read -r name input ext ffopts ours <<<"$spec"
  one_job "$name" "$input" "$ext" "$ffopts" "$ours" "" "" 1.05
done

# Six 720p x264 files as a user runs them: ours three at a time (the shipped setting), the tool
# with its defaults one after another, as a shell loop would.
if want batch6_auto; then
  jobs_args=""
  for i in 1 2 3 4 5 6; do jobs_args+=" --job '$work/batch$i.mp4' '$work/ours_b$i.mp4' '$X264_OURS'"; done
  run_row batch6_auto \
    "'$bench' --quiet -n 3 --libav '$libav' $jobs_args" \
    "for i in 1 2 3 4 5 6; do /usr/bin/time -v -o \"$work/ff_\$i.time\" $TFFMPEG -i \"$work/batch\$i.mp4\" $X264_FF \"$work/ff_b\$i.mp4\" || exit 1; done" \
    "$work/ours_b6.mp4" "$work/ff_b6.mp4" 3 1.0
fi
echo "(wall_x and cpu_x = ours / the tool's, medians of $runs runs; MB = peak resident memory per task;" \
  "ours_d/tool_d = output durations)"

# Stop and pause of three 1080p x264 conversions running at once, 2 s after the start: the time
# StopTask(True) takes to return, and the time from PauseTask until the CPU time stops growing.
latency_row() { # name switch label goal
  local name=$1 switch=$2 label=$3 goal=$4 times=()
  want "$name" || return 0
  local args=""
  for i in 1 2 3; do args+=" --job '$work/src1080.mp4' '$work/ours_hd$i.mp4' '$HD_OURS'"; done
  for _ in $(seq "$runs"); do
    rm -f "$work"/ours_*
    if ! bash -c "'$bench' --quiet -n 3 $switch 2 --libav '$libav' $args" >"$work/ours.log" 2>&1; then
      echo "$name: our run failed:" >&2
      tail -5 "$work/ours.log" >&2
      return 0
    fi
    times+=("$(awk -v l="$label" 'index($0, l) == 1 { print $(NF - 1) }' "$work/ours.log")")
  done
  local m
  m=$(median "${times[@]}")
  printf '%-16s %8.3f s (median of %s: %s)  goal <= %s s: %s\n' "$name" "$m" "$runs" "${times[*]}" "$goal" \
    "$(awk -v a="$m" -v g="$goal" 'BEGIN { print (a >= 0 && a <= g) ? "ok" : "MISSED" }')"
}
# A conversion reading a FIFO whose writer has written the first 3 s of a transport stream and
# then stalls with the FIFO open: the run waits on its read when StopTask(True) comes, 2 s after
# the start; the time until it returns.
fifo_stop_row() { # name goal
  local name=$1 goal=$2 times=() writer
  want "$name" || return 0
  [ -f "$work/src720.ts" ] || ff -i "$work/src720.mp4" -c copy -f mpegts "$work/src720.ts"
  local part=$(($(stat -c %s "$work/src720.ts") * 3 / 10))
  for _ in $(seq "$runs"); do
    rm -f "$work"/ours_* "$work/live.ts"
    mkfifo "$work/live.ts"
    { head -c "$part" "$work/src720.ts"; exec sleep 120; } >"$work/live.ts" &
    writer=$!
    if ! "$bench" --quiet -n 1 --stop-after 2 --libav "$libav" \
        --job "$work/live.ts" "$work/ours_fifo.avi" "$BATCH_OURS" >"$work/ours.log" 2>&1; then
      kill "$writer" 2>/dev/null || true
      echo "$name: our run failed:" >&2
      tail -5 "$work/ours.log" >&2
      return 0
    fi
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    times+=("$(awk 'index($0, "stop returned") == 1 { print $(NF - 1) }' "$work/ours.log")")
  done
  rm -f "$work/live.ts"
  local m
  m=$(median "${times[@]}")
  printf '%-16s %8.3f s (median of %s: %s)  goal <= %s s: %s\n' "$name" "$m" "$runs" "${times[*]}" "$goal" \
    "$(awk -v a="$m" -v g="$goal" 'BEGIN { print (a >= 0 && a <= g) ? "ok" : "MISSED" }')"
}
if want stop_hd || want stop_fifo || want pause; then
  echo
  latency_row stop_hd --stop-after "stop returned" 0.5
  fifo_stop_row stop_fifo 0.5
  latency_row pause --pause-after "pause settled" 0.1
fi

# Preview: one conversion in the event loop without preview, with the preview-bitmap notice (a
# handler copies each bitmap) and with the preview window (offscreen), the modes taking turns in
# every run. Ratio = with preview / without; the goal is at most 1.10 for both.
if want preview; then
  modes=(none bitmap window)
  declare -A times frames
  for _ in $(seq "$runs"); do
    for m in "${modes[@]}"; do
      rm -f "$work"/ours_*
      t0=$(now)
      if ! QT_QPA_PLATFORM=offscreen "$bench" --quiet -n 1 --libav "$libav" --preview "$m" \
          --job "$work/src720.mp4" "$work/ours_preview.avi" "$BATCH_OURS" >"$work/ours.log" 2>&1; then
        echo "preview $m: our run failed:" >&2
        tail -5 "$work/ours.log" >&2
        exit 1
      fi
      t1=$(now)
      times[$m]+=" $(sub "$t1" "$t0")"
      frames[$m]=$(awk '/^preview frames/ { print $3 }' "$work/ours.log")
    done
  done
  # shellcheck disable=SC2086
  base=$(median ${times[none]})
  printf '\n%-16s %10s %10s %7s %8s\n' preview wall_s none_s ratio frames
  for m in "${modes[@]}"; do
    # shellcheck disable=SC2086
    t=$(median ${times[$m]})
    printf '%-16s %10.3f %10.3f %7.3f %8s  goal <= 1.10\n' "preview_$m" "$t" "$base" "$(div "$t" "$base")" "${frames[$m]}"
  done
  echo "(preview: mpeg4 2000k + libmp3lame 128k of the 720p source; ratio = with / without preview, median of $runs runs)"
fi
