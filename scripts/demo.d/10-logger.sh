#!/usr/bin/env bash
# The logger: a few lines written through DODILogger::WriteLog into the log folder below QX_ROOT.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QX_BUILD_DIR:-build}
: "${QX_ROOT:?QX_ROOT must be set}"

# The file system bundle's version goes into each new log file's first line.
contents="$QX_ROOT/Library/Filesystems/qxfamfs.fs/Contents"
mkdir -p "$contents" "$QX_ROOT/tmp"
cat > "$contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleVersion</key>
	<string>1.2.3</string>
</dict>
</plist>
PLIST

writer="$build/product/common/QxMemLogger/qxlogwrite"
"$writer" "card inserted: slot 0" "volume label: QXMEM_DEMO (Grüße, 日本)"
"$writer" --level 5 "mount succeeded"
"$writer" --level 4 --count 2 --tag "read retry"

folder="$QX_ROOT/Library/Logs/QXMEM4MAC"
for f in "$folder"/QxMxfUserAgent_*.log; do
  echo "--- ${f#"$QX_ROOT"}"
  cat "$f"
done
