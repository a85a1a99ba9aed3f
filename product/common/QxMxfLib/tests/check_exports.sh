#!/bin/sh
# The engine library exports exactly the expected symbols.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | sort)
if [ "$actual" != "$(sort "$expected")" ]; then
  echo "exported symbols differ:"
  printf '%s\n' "$actual" | diff "$expected" - || true
  exit 1
fi
echo "exports ok"
