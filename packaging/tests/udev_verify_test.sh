#!/bin/sh
# udevadm verify checks the rules file, with its commented examples taken in as rules, where the
# installed systemd has the verb (systemd 253 on; Debian 12 has 252). Exit code 77 (skipped)
# where it has not: the rule lines' syntax is checked by a parser in the unit tests either way.
#   udev_verify_test.sh RULES_FILE WORKDIR
set -eu
rules=$1 work=$2
if ! command -v udevadm >/dev/null; then
  echo "udevadm is not installed"
  exit 77
fi
if ! udevadm verify --help >/dev/null 2>&1; then
  echo "udevadm $(udevadm --version) has no verify command"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
sed 's/^#\([A-Z]\)/\1/' "$rules" >"$work/70-isp-examples.rules"
udevadm verify "$rules" "$work/70-isp-examples.rules"
