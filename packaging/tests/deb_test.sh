#!/bin/sh
# The Debian package as scripts/package makes it: its control fields (dependencies found by
# dpkg-shlibdeps, the changelog's version), every file in its place, no lintian error, and the
# programs run from a folder it is unpacked into: isp --version, and isp-pack packs a firmware
# into the packaged isp, which then carries it. Prints the build's time, lintian's other tags and
# the sizes. Exit code 77 (skipped) where dpkg-deb or lintian is not installed.
#   deb_test.sh SOURCE_DIR WORKDIR
set -eu
source=$1 work=$2
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# At a low priority: the tests that run beside it keep their pace.
start=$(date +%s)
nice -n 15 "$source/scripts/package" deb >"$work/package.log" 2>&1 ||
  { tail -n 30 "$work/package.log" >&2; fail "scripts/package deb"; }
echo "scripts/package deb took $(($(date +%s) - start)) s"
set -- "$source"/build-release/packages/isp_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one package in build-release/packages: $*"
deb=$1

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = isp ] || fail "Package: $(field Package)"
version=$(sed -n '1s/^isp (\([^)]*\)).*/\1/p' "$source/packaging/changelog")
[ "$(field Version)" = "$version" ] || fail "Version $(field Version), the changelog's $version"
project_version=$(sed -n 's/^project(isp .*VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$version" = "$project_version" ] || fail "the changelog's version $version, the project's $project_version"
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  echo "$depends" | grep -q "$library (>=" || fail "Depends lacks $library: $depends"
done

dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents.txt"
for path in /usr/bin/isp /usr/bin/isp-pack /usr/bin/isp-sim /usr/lib/udev/rules.d/70-isp.rules \
  /usr/share/applications/isp.desktop /usr/share/icons/hicolor/48x48/apps/isp.png \
  /usr/share/icons/hicolor/scalable/apps/isp.svg /usr/share/man/man1/isp.1.gz \
  /usr/share/man/man1/isp-pack.1.gz /usr/share/man/man1/isp-sim.1.gz \
  /usr/share/doc/isp/copyright /usr/share/doc/isp/changelog.gz; do
  grep -qx "$path" "$work/contents.txt" || grep -qx "$(echo "$path" | sed 's|^/usr/lib/udev|/lib/udev|')" \
    "$work/contents.txt" || fail "the package lacks $path"
done

lintian --pedantic --display-info "$deb" >"$work/lintian.txt" 2>&1 || true
if grep -q '^E:' "$work/lintian.txt"; then
  cat "$work/lintian.txt" >&2
  fail "lintian found errors"
fi
echo "lintian, besides errors (none):"
grep -E '^[WIPX]:' "$work/lintian.txt" || echo "  nothing"

root=$work/root
dpkg -x "$deb" "$root"
for program in isp isp-pack isp-sim; do
  file -b "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
ISP_HEADLESS=1 "$root/usr/bin/isp" --version >"$work/version.txt" || fail "isp --version"
head -n 1 "$work/version.txt" | grep -qx "isp $version" || fail "isp --version: $(cat "$work/version.txt")"
"$root/usr/bin/isp-sim" --help >/dev/null || fail "isp-sim --help"

pack=$root/usr/bin/isp-pack
"$pack" image --profile 1 --type 17 --version 1.10 --date 2026-03-02 --name "Packaged" \
  -o "$work/firmware.bin" || fail "isp-pack image"
"$pack" build "$root/usr/bin/isp" "$work/isp-packaged" "$work/firmware.bin" || fail "isp-pack build"
"$pack" list "$work/isp-packaged" >"$work/list.txt" || fail "isp-pack list: $(cat "$work/list.txt")"
ISP_HEADLESS=1 "$work/isp-packaged" --version >"$work/packaged-version.txt"
grep -q '^package: 1 firmware: Module 17 .* Packaged$' "$work/packaged-version.txt" ||
  fail "the packaged isp: $(cat "$work/packaged-version.txt")"

size() { wc -c <"$1" | tr -d ' '; }
echo "sizes: $(basename "$deb") $(size "$deb") bytes; /usr/bin/isp $(size "$root/usr/bin/isp") bytes;" \
  "packed with a profile-1 firmware $(size "$work/isp-packaged") bytes"
