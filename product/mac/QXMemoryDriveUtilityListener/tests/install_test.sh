#!/usr/bin/env bash
# qxlistener-install: the autostart entry and the user unit below QX_ROOT name the listener's
# program, also in a folder with blanks; a missing program is refused.
set -u
script=$1 bundle=$2
root=$(mktemp -d) && trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
"$script" --help | grep -q "qxlistener-install" || fail "--help"
mkdir -p "$root/My Apps"
cp -r "$bundle" "$root/My Apps/"
exe="$root/My Apps/QXMemoryDriveUtilityListener.app/QXMemoryDriveUtilityListener"
QX_ROOT=$root "$script" --bundle "$root/My Apps/QXMemoryDriveUtilityListener.app" >/dev/null || fail "install"
desktop="$root/etc/xdg/autostart/QXMemoryDriveUtilityListener.desktop"
unit="$root/usr/lib/systemd/user/QXMemoryDriveUtilityListener.service"
grep -qxF "Exec=\"$exe\"" "$desktop" || fail "Exec line: $(cat "$desktop")"
grep -qxF "ExecStart=\"$exe\"" "$unit" || fail "ExecStart line: $(cat "$unit")"
grep -qxF "ConditionEnvironment=!DISPLAY" "$unit" || fail "unit condition"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry not valid"
fi
QX_ROOT=$root "$script" --bundle "$root/none.app" 2>/dev/null
[ $? -eq 66 ] || fail "a missing program is not refused"
echo OK
