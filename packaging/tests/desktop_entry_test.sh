#!/bin/sh
# The desktop entry passes desktop-file-validate without an error or a warning, and starts the
# installed program with the installed icon. Exit code 77 (skipped) where the validator is not
# installed (scripts/install-deps installs it).
#   desktop_entry_test.sh DESKTOP_FILE
set -eu
entry=$1
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed"; exit 77; }
said=$(desktop-file-validate "$entry" 2>&1) || { echo "$said" >&2; exit 1; }
[ -z "$said" ] || { echo "$said" >&2; exit 1; }
for line in Exec=isp Icon=isp Terminal=false; do
  grep -qx "$line" "$entry" || { echo "FAIL: no line $line" >&2; exit 1; }
done
echo "desktop entry valid"
