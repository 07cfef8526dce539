#!/bin/sh
# cmake --install puts every file in its place and nothing else: the programs, the udev rules,
# the desktop entry, the icon in each size (valid images of that size), the manual pages and
# the package's documents.
#   install_test.sh BUILD_DIR SOURCE_DIR WORKDIR
set -eu
build=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
root=$work/root
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" ||
  fail "cmake --install: $(tail -n 5 "$work/install.log")"

# The udev rules folder is udev's own where pkg-config knows it (an absolute path), else under
# the prefix.
rules_dir=$(sed -n 's/^ISP_UDEV_RULES_DIR:STRING=//p' "$build/CMakeCache.txt")
case "$rules_dir" in /*) ;; *) rules_dir=/usr/$rules_dir ;; esac
expected="$work/expected.txt"
{
  for program in isp isp-pack isp-sim; do echo "/usr/bin/$program"; done
  echo "$rules_dir/70-isp.rules"
  echo /usr/share/applications/isp.desktop
  for size in 16 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${size}x$size/apps/isp.png"; done
  echo /usr/share/icons/hicolor/scalable/apps/isp.svg
  for page in isp isp-pack isp-sim; do echo "/usr/share/man/man1/$page.1.gz"; done
  echo /usr/share/doc/isp/copyright
  echo /usr/share/doc/isp/changelog.gz
} | sort >"$expected"
(cd "$root" && find . -type f -o -type l) | sed 's/^\.//' | sort >"$work/installed.txt"
diff -u "$expected" "$work/installed.txt" >&2 || fail "the installed files differ from the list above"

for program in isp isp-pack isp-sim; do
  [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
cmp "$root$rules_dir/70-isp.rules" "$source/packaging/70-isp.rules" || fail "the udev rules"
cmp "$root/usr/share/applications/isp.desktop" "$source/packaging/isp.desktop" || fail "the desktop entry"
for page in isp isp-pack isp-sim; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp - "$source/docs/man/$page.1" ||
    fail "the manual page $page.1"
done

# Each icon is a whole PNG of its folder's size: file reads its header, pngfix checks every
# chunk's CRC and inflates the image data.
for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/isp.png
  file -b "$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" ||
    fail "$size x $size icon: $(file -b "$png")"
  if command -v pngfix >/dev/null; then
    pngfix "$png" >"$work/pngfix.out" 2>&1 || fail "$size x $size icon: $(cat "$work/pngfix.out")"
  fi
done
svg=$root/usr/share/icons/hicolor/scalable/apps/isp.svg
if command -v xmllint >/dev/null; then
  xmllint --noout "$svg" || fail "the SVG icon is not well-formed XML"
fi
grep -q '<svg xmlns="http://www.w3.org/2000/svg"' "$svg" || fail "the SVG icon has no svg element"
echo "installed $(wc -l <"$expected") files"
