#!/usr/bin/env bash
# qxscsi over the sample card that qxcard writes: the root lists, and a recording's first bytes
# read through the drive's file commands equal the card image's file.
set -euo pipefail
qxcard=$1 qxscsi=$2
card=$(mktemp -d /tmp/qxscsi-card.XXXXXX)
trap 'rm -rf "$card"' EXIT
"$qxcard" make "$card" >/dev/null
"$qxscsi" "$card" ls / | grep -q 'FileEntries.bin'
"$qxscsi" "$card" ls /Clip | grep -q 'A001.stp'
for f in FileEntries.bin Clip/A001.stp Clip/B001.s8r; do
  cmp <("$qxscsi" --raw "$card" read "/$f" 0 65536 2>/dev/null) <(head -c 65536 "$card/files/$f")
done
echo "qxscsi reads the qxcard card's files unchanged"
