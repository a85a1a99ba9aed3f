#!/usr/bin/env bash
# Makes the sample card, lists its virtual MXF files, writes each out with qxmxf cat and shows
# what ffprobe reads in it; then compares the read throughput with the raw recording's, on the
# sample card and on a card with one long clip.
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
# A longer clip: 300 HQ edit units, where the read-ahead and the reused buffers carry the rate.
long="$QX_ROOT/cards/long"
[ -f "$long/card.json" ] || "$qxcard" make "$long" --force --pictures pattern --clip name=H001,bitrate=hq,frames=300 >/dev/null
echo "-- qxmxf bench $long /Clip/H001.mxf (300 HQ edit units)"
"$qxmxf" bench "$long" /Clip/H001.mxf
