#!/usr/bin/env bash
# The main job: the sample card, put into the simulated drive, is mounted by qxdiskarbd at
# $QX_ROOT/Volumes/<label> through mount_qxfamfs; its virtual MXF files are read like any file,
# checked against qxmxf cat and decoded by ffmpeg; then the card is unmounted. On any failure it
# unmounts and stops what it started. Ends with the read figures through the mounted volume.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_BUILD_DIR:-build}
: "${QX_ROOT:?QX_ROOT must be set}"
qxcard="$build/tools/qxcard/qxcard"
qxmxf="$build/tools/qxmxf/qxmxf"
qxhost="$build/tools/qxhost/qxhost"
qxumount="$build/tools/qxumount/qxumount"
card="$QX_ROOT/cards/sample"
long="$QX_ROOT/cards/long"
say() { echo "-- $*"; }

kernd=""
arbd=""
volumes=()
cleanup() {
  status=$?
  trap - EXIT
  for v in "${volumes[@]}"; do
    if mountpoint -q "$v" 2>/dev/null; then
      say "unmounting $v (forced)"
      "$qxumount" -f "$v" || true
    fi
  done
  [ -n "$arbd" ] && kill "$arbd" 2>/dev/null && wait "$arbd" 2>/dev/null || true
  [ -n "$kernd" ] && kill "$kernd" 2>/dev/null && wait "$kernd" 2>/dev/null || true
  if [ "$status" != 0 ]; then
    say "failed (status $status): stopped what this step started; the daemons' last lines:"
    tail -n 5 "$QX_ROOT/var/log/qxdiskarbd.out" "$QX_ROOT/var/log/qxkernd.out" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT

say "installing the file system bundle, mount_qxfamfs, kextload and qxkernd under $QX_ROOT"
scripts/install-root "$build"

say "making the sample card and one with a 300-frame HQ clip (same label), both out of their drives"
[ -f "$card/card.json" ] || "$qxcard" make "$card" --force >/dev/null
[ -f "$long/card.json" ] || "$qxcard" make "$long" --force --pictures pattern --clip name=H001,bitrate=hq,frames=300 >/dev/null
python3 - "$card/card.json" "$long/card.json" <<'PY'
import json, sys
for path in sys.argv[1:]:
    with open(path) as f:
        card = json.load(f)
    card["inserted"] = False
    with open(path, "w") as f:
        json.dump(card, f, indent=2)
PY
label=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["label"])' "$card/card.json")

say "starting qxkernd over the two empty drives, and qxdiskarbd"
mkdir -p "$QX_ROOT/var/log"
"$build/product/mac/qxkernd/qxkernd" --card "$card" --card "$long" >>"$QX_ROOT/var/log/qxkernd.out" 2>&1 &
kernd=$!
for _ in $(seq 100); do [ -S "$QX_ROOT/var/run/qxkernd.sock" ] && break; sleep 0.1; done
[ -S "$QX_ROOT/var/run/qxkernd.sock" ] || { say "qxkernd did not start"; exit 1; }
"$build/platform/diskarb/qxdiskarbd" >>"$QX_ROOT/var/log/qxdiskarbd.out" 2>&1 &
arbd=$!
for _ in $(seq 100); do [ -S "$QX_ROOT/var/run/qxdiskarbd.sock" ] && break; sleep 0.1; done
[ -S "$QX_ROOT/var/run/qxdiskarbd.sock" ] || { say "qxdiskarbd did not start"; exit 1; }

# Waits until the volume at $1 is mounted and shows its virtual files.
waitVolume() {
  for _ in $(seq 300); do
    mountpoint -q "$1" 2>/dev/null && ls "$1/Clip" 2>/dev/null | grep -qi '\.mxf$' && return 0
    sleep 0.1
  done
  say "no card volume at $1"
  return 1
}
volume="$QX_ROOT/Volumes/$(echo "$label" | tr / :)"
volumes+=("$volume" "$volume 1")
say "inserting the sample card (qxhost media 0 in); waiting for its volume at $volume"
"$qxhost" media 0 in
waitVolume "$volume"
say "inserting the second card of the same label (qxhost media 1 in): its volume is \"$label 1\""
"$qxhost" media 1 in
waitVolume "$volume 1"
grep " $QX_ROOT/Volumes/" /proc/self/mounts || true

say "ls -l $volume/Clip"
ls -l "$volume/Clip"

say "copying each virtual MXF file out and comparing it with qxmxf cat"
out="$QX_ROOT/copies"
rm -rf "$out"
mkdir -p "$out"
for v in "$volume"/Clip/*.mxf; do
  name=$(basename "$v")
  cp "$v" "$out/$name"
  "$qxmxf" cat "$card" "/Clip/$name" > "$out/$name.cat"
  if cmp -s "$out/$name" "$out/$name.cat"; then
    echo "$name: $(stat -c %s "$out/$name") bytes, the same as qxmxf cat"
  else
    say "$name differs from qxmxf cat"; exit 1
  fi
done

first=$(ls "$out"/*.mxf | head -1)
say "ffprobe $(basename "$first")"
ffprobe -v error -show_entries format=format_name,duration:stream=index,codec_type,codec_name \
  -of compact=nokey=0 "$first"
say "ffmpeg -f null: decoding $(basename "$first") without errors, then the other copies"
errors=$(ffmpeg -nostdin -v error -i "$first" -f null - 2>&1 || echo "ffmpeg failed")
[ -z "$errors" ] || { echo "$errors"; say "$(basename "$first") did not decode cleanly"; exit 1; }
echo "$(basename "$first"): decoded without errors"
for f in "$out"/*.mxf; do
  [ "$f" = "$first" ] && continue
  ffmpeg -nostdin -v error -i "$f" -f null - 2>&1 | sed "s|^|$(basename "$f"): |" || { say "$(basename "$f") did not decode"; exit 1; }
  echo "$(basename "$f"): decoded"
done

say "pulling both cards and putting them back: the figures start from fresh mounts"
waitGone() {
  for _ in $(seq 100); do mountpoint -q "$1" 2>/dev/null || return 0; sleep 0.1; done
  say "still mounted: $1"
  return 1
}
"$qxhost" media 1 out
"$qxhost" media 0 out
waitGone "$volume 1"
waitGone "$volume"
"$qxhost" media 0 in
waitVolume "$volume"
"$qxhost" media 1 in
waitVolume "$volume 1"

say "read figures through the mounted volumes (scripts/bench --mount-only)"
QX_BENCH_MOUNT="$volume:$volume 1" scripts/bench --mount-only

say "pulling the second card (qxhost media 1 out): qxdiskarbd unmounts its volume"
"$qxhost" media 1 out
waitGone "$volume 1"
say "unmounting $volume (qxumount)"
"$qxumount" "$volume"
mountpoint -q "$volume" 2>/dev/null && { say "still mounted: $volume"; exit 1; }
say "stopping qxdiskarbd and qxkernd"
