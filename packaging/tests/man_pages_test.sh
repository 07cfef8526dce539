#!/bin/sh
# The manual pages: groff reads each without a warning, and they keep up with the programs:
# every option that isp, each isp-pack command and isp-sim print in their --help, and every ISP_*
# environment variable that the program's sources read, is in its page. Exit code 77 (skipped)
# where groff is not installed.
#   man_pages_test.sh SOURCE_DIR ISP ISP_PACK ISP_SIM
set -eu
source=$1 isp=$2 pack=$3 sim=$4
pages=$source/docs/man
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

for page in isp isp-pack isp-sim; do
  said=$(groff -ww -z -man "$pages/$page.1" 2>&1) || fail "$page.1: groff failed"
  [ -z "$said" ] || fail "$page.1: $said"
  upper=$(echo "$page" | tr a-z A-Z | sed 's/-/\\\\-/g')
  head -n 1 "$pages/$page.1" | grep -q "^\.TH $upper 1 " || fail "$page.1: its .TH line"
done

# in_page PAGE OPTION...: each option (--name) is in the page, written as \-\-name.
in_page() {
  page=$1
  shift
  for option in "$@"; do
    escaped=$(printf '%s' "$option" | sed 's/-/\\-/g')
    grep -qF -- "$escaped" "$pages/$page.1" || fail "$page.1 does not mention $option"
  done
}
# The long options of a --help text, less --help itself.
options_of() { grep -oE '^ +(-[a-z], ?)?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | grep -vx -- --help || true; }

in_page isp $("$isp" --help | options_of)
for command in image build list extract; do
  in_page isp-pack $("$pack" "$command" --help | options_of)
  grep -qE "^\.B(I)? (isp\\\\-pack )?$command( |$)" "$pages/isp-pack.1" || fail "isp-pack.1 does not describe $command"
done
in_page isp-sim $("$sim" --help | options_of)

variables=$(cd "$source" && grep -rhoE '(getenv\(|Variable(\[\])? = )"ISP_[A-Z_]+"' \
  --include=*.cpp --include=*.h --exclude=*_test.cpp --exclude-dir=testing \
  app firmware link transport ui expanders procedure |
  grep -oE 'ISP_[A-Z_]+' | sort -u)
[ -n "$variables" ] || fail "no environment variables found in the sources"
for variable in $variables; do
  grep -q "^\.B $variable\$" "$pages/isp.1" || fail "isp.1 does not describe $variable"
done
[ "$failed" -eq 0 ] || exit 1
echo "manual pages ok; environment: $(echo $variables)"
