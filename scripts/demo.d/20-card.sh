#!/usr/bin/env bash
# Makes the sample card image under $QX_ROOT/cards/sample and lists what it holds.
set -euo pipefail
qxcard="${QX_BUILD_DIR:-build}/tools/qxcard/qxcard"
card="$QX_ROOT/cards/sample"
"$qxcard" make "$card" --force
"$qxcard" ls "$card"
