#!/usr/bin/env bash
# strings_test.sh SOURCE_DIR STRINGS_FILE: every key the utility's code looks up (QX_TEXT(@"key"))
# has a non-empty text in the English string table.
set -u
src=$1 strings=$2
missing=0
keys=$(grep -ho 'QX_TEXT(@"[^"]*")' "$src"/*.m "$src"/*.mm 2>/dev/null | sed 's/^QX_TEXT(@"\(.*\)")$/\1/' | sort -u)
[ -n "$keys" ] || { echo "no QX_TEXT keys found in $src"; exit 1; }
for key in $keys; do
  if ! grep -q "^\"$key\" = \"[^\"]\+\";" "$strings"; then
    echo "no English text for \"$key\""
    missing=1
  fi
done
exit $missing
