#!/usr/bin/env bash
# Times conversions through the encoder component (bench/trx_bench) against the ffmpeg tool on the
# same jobs with the same settings, and prints per job the median wall times, their ratio
# (ours / ffmpeg's) and both peak memories.
#
# Usage: bench/run.sh [BUILD_DIR]      (default build/Release, configured and built when needed)
# Environment: RUNS (runs per job, default 3), JOBS (names to run, default all; "preview" is the
# preview comparison), KEEP=1 keeps the work folder.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/Release}
runs=${RUNS:-3}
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

echo "making sources in $work" >&2
ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
   -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest "$work/src720.mp4"
ff -i "$work/src720.mp4" -c copy "$work/src720.mkv"
for i in 1 2 3 4 5 6; do cp "$work/src720.mp4" "$work/batch$i.mp4"; done

# Both sides run single-threaded codecs: the engine's default, and the tool's with -threads 1.
FFT=(-threads 1 -filter_threads 1)

# name | input | output extension | the tool's output options | our option text
JOBLIST=(
  "x264_aac_mp4|src720.mp4|mp4|-c:v libx264 -b:v 2000k -c:a aac -b:a 128k|vcodec=libx264;b=2000k;acodec=aac;ab=128k"
  "mpeg4_mp3_avi|src720.mp4|avi|-c:v mpeg4 -b:v 2000k -c:a libmp3lame -b:a 128k|vcodec=mpeg4;b=2000k;acodec=libmp3lame;ab=128k"
  "aac_audio_m4a|src720.mp4|m4a|-vn -c:a aac -b:a 128k|vn=1;acodec=aac;ab=128k"
  "copy_mkv_mp4|src720.mkv|mp4|-c copy|vcodec=copy;acodec=copy"
)
BATCH_FF="-c:v mpeg4 -b:v 2000k -c:a libmp3lame -b:a 128k"
BATCH_OURS="vcodec=mpeg4;b=2000k;acodec=libmp3lame;ab=128k"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
# Peak resident set of a /usr/bin/time -v report, in MB.
peak_mb() { awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
maxof() { printf '%s\n' "$@" | sort -g | tail -1; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || echo "?"; }

printf '%-16s %10s %10s %7s %10s %10s %10s %10s\n' job ours_s ffmpeg_s ratio ours_MB ffmpeg_MB ours_dur ff_dur
run_job() {
  local name=$1 ours_cmd=$2 ff_cmd=$3 ours_out=$4 ff_out=$5 ours_tasks=$6
  local ow=() fw=() om=() fm=()
  for r in $(seq "$runs"); do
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
    om+=("$(awk -v p="$(peak_mb "$work/ours.time")" -v n="$ours_tasks" 'BEGIN { printf "%.1f", p / n }')")
    t0=$(now)
    bash -c "$ff_cmd" >"$work/ff.log" 2>&1 || { echo "$name: ffmpeg failed" >&2; tail -5 "$work/ff.log" >&2; return 0; }
    t1=$(now)
    fw+=("$(sub "$t1" "$t0")")
    local peaks=()
    for f in "$work"/ff*.time; do peaks+=("$(peak_mb "$f")"); done
    fm+=("$(maxof "${peaks[@]}")")
  done
  local mo mf
  mo=$(median "${ow[@]}")
  mf=$(median "${fw[@]}")
  printf '%-16s %10.3f %10.3f %7.3f %10s %10s %10s %10s\n' "$name" "$mo" "$mf" "$(awk -v a="$mo" -v b="$mf" 'BEGIN { print a / b }')" \
    "$(maxof "${om[@]}")" "$(maxof "${fm[@]}")" "$(duration "$ours_out")" "$(duration "$ff_out")"
}

for spec in "${JOBLIST[@]}"; do
  IFS='|' read -r name input ext ffopts ours <<<"$spec"
  [ -n "$only" ] && [[ " $only " != *" $name "* ]] && continue
  ours_out="$work/ours_$name.$ext"
  ff_out="$work/ff_$name.$ext"
  run_job "$name" \
    "'$bench' --quiet -n 1 --libav '$libav' --job '$work/$input' '$ours_out' '$ours'" \
    "/usr/bin/time -v -o '$work/ff.time' ffmpeg -nostdin -hide_banner -loglevel error -y ${FFT[*]} -i '$work/$input' ${FFT[*]} $ffopts '$ff_out'" \
    "$ours_out" "$ff_out" 1
done

# Six files, three at a time: one process of ours against six tool processes, three at a time.
if [ -z "$only" ] || [[ " $only " == *" batch6_n3 "* ]]; then
  jobs_args=""
  for i in 1 2 3 4 5 6; do jobs_args+=" --job '$work/batch$i.mp4' '$work/ours_b$i.avi' '$BATCH_OURS'"; done
  run_job batch6_n3 \
    "'$bench' --quiet -n 3 --libav '$libav' $jobs_args" \
    "printf '%s\n' 1 2 3 4 5 6 | xargs -P 3 -I{} /usr/bin/time -v -o '$work/ff_{}.time' ffmpeg -nostdin -hide_banner -loglevel error -y ${FFT[*]} -i '$work/batch{}.mp4' ${FFT[*]} $BATCH_FF '$work/ff_b{}.avi'" \
    "$work/ours_b6.avi" "$work/ff_b6.avi" 3
fi
echo "(MB: peak resident memory per task; ratio = ours / ffmpeg wall time, median of $runs runs)"

# Preview: one conversion in the event loop without preview, with the preview-bitmap notice (a
# handler copies each bitmap) and with the preview window (offscreen), the modes taking turns in
# every run. Ratio = with preview / without; the goal is at most 1.10 for both.
if [ -z "$only" ] || [[ " $only " == *" preview "* ]]; then
  modes=(none bitmap window)
  declare -A times frames
  for r in $(seq "$runs"); do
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
    printf '%-16s %10.3f %10.3f %7.3f %8s\n' "preview_$m" "$t" "$base" \
      "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')" "${frames[$m]}"
  done
  echo "(preview: mpeg4 2000k + libmp3lame 128k of the 720p source; ratio = with / without preview, median of $runs runs)"
fi
