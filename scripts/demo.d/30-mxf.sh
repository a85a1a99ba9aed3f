#!/usr/bin/env bash
# Makes the sample card, lists its virtual MXF files, writes each out with qxmxf cat and shows
# what ffprobe reads in it; then compares the read throughput with the raw recording's.
set -euo pipefail
build="${QX_BUILD_DIR:-build}"
qxcard="$build/tools/qxcard/qxcard"
qxmxf="$build/tools/qxmxf/qxmxf"
card="$QX_ROOT/cards/sample"
out="$QX_ROOT/mxf"
[ -f "$card/card.json" ] || "$qxcard" make "$card" --force >/dev/null
"$qxmxf" ls "$card"
mkdir -p "$out"
"$qxmxf" ls "$card" | while read -r size path rest; do
  [ "$size" = "-" ] && continue
  file="$out/$(echo "${path#/}" | tr / _)"
  "$qxmxf" cat "$card" "$path" > "$file"
  echo "-- $path ($(stat -c %s "$file") bytes written, $size listed)"
  ffprobe -v error -show_entries \
    format=format_name,duration:format_tags=operational_pattern_ul,timecode:stream=index,codec_type,codec_name,r_frame_rate,sample_rate,channels,bits_per_raw_sample,duration_ts \
    -of compact=nokey=0 "$file" || true
done
echo "-- qxmxf bench $card /Clip/A001.mxf"
"$qxmxf" bench "$card" /Clip/A001.mxf
