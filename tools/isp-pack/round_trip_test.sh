#!/bin/sh
# A package built by isp-pack from isp-pack images lists correctly, extracts byte-identical
# images, and runs as the program; failed commands leave nothing behind.
#   round_trip_test.sh ISP_PACK ISP WORKDIR
set -eu
pack=$1 isp=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$pack" image --profile 11 --type 131 --version 2.05 --date 2024-02-29 --name "Round trip" \
  --language 4 -o panel.bin
"$pack" image --profile 22 --type 154 --format 3 --version 1.07 --date 2023-01-02 \
  --name "SPANISH kit" -o second.bin
"$pack" image --kind 1 --size 70000 --type 191 --format 6 --version 3.02.001 --identifier K1ID \
  -o kind1.bin
"$pack" image --kind 2 --size 9000 --type 193 --identifier K2ID -o kind2.bin
"$pack" build "$isp" pkg panel.bin second.bin kind1.bin:1 kind2.bin:2
[ -x pkg ] || fail "the package is not executable"

"$pack" list pkg > listing.txt || fail "list failed: $(cat listing.txt)"
grep -q ' 1: .*131 v2.05 2024-02-29 Round trip' listing.txt || fail "block 1 listing"
grep -q 'block 2: kind 0, N 6475, .*profile 22, type 154, status 3, language 16 (ES)' listing.txt \
  || fail "block 2 listing"
grep -q 'block 3: kind 1, N 70004, .*version "3.02.001 ' listing.txt || fail "block 3 listing"
grep -q 'identifier "K1ID"' listing.txt || fail "kind-1 identifier"
grep -q 'block 4: kind 2, .*identifier "K2ID"' listing.txt || fail "kind-2 identifier"
grep -q 'warning: Incomplete set of firmwares.' listing.txt || fail "incomplete-set warning"

n=1
for image in panel.bin second.bin kind1.bin kind2.bin; do
  "$pack" extract pkg $n "out$n.bin"
  cmp -s "$image" "out$n.bin" || fail "block $n does not extract to $image"
  n=$((n + 1))
done

# Failed commands: a clear line on stderr, a non-zero exit, nothing written.
head -c 40000 /dev/zero > odd.bin
if "$pack" build "$isp" bad odd.bin 2> err.txt; then fail "an image in no class was packed"; fi
[ ! -e bad ] || fail "a refused build left its output"
grep -q 'fits no size class' err.txt || fail "no reason given: $(cat err.txt)"
if "$pack" extract pkg 9 none.bin 2> err.txt; then fail "a missing block was extracted"; fi
[ ! -e none.bin ] || fail "a failed extract left its output"
# Change the last byte of the package (the last block's check value).
last=$(tail -c 1 pkg | od -An -tu1 | tr -d ' ')
cp pkg damaged
printf "\\$(printf %03o $(( (last + 1) % 256 )))" |
  dd of=damaged bs=1 seek=$(( $(stat -c %s pkg) - 1 )) conv=notrunc 2>/dev/null
cmp -s pkg damaged && fail "the damaged copy equals the package"
if "$pack" extract damaged 4 dmg.bin 2> err.txt; then fail "a damaged block was extracted"; fi
[ ! -e dmg.bin ] || fail "a failed extract left its output"
if "$pack" list damaged > dmg.txt; then fail "listing a damaged package succeeded"; fi
grep -q 'File read error' dmg.txt || fail "no File read error in the listing"
if "$pack" build pkg again panel.bin 2> err.txt; then fail "a package was used as a base"; fi

# A package without a usable set fails its listing, as the program fails with exit code 1: the
# bare program (no blocks) and a package of one image whose header names no device type.
"$pack" image --profile 1 --format 0 -o headerless.bin
"$pack" build "$isp" unusable headerless.bin
for p in "$isp" unusable; do
  set +e
  "$pack" list "$p" > unusable.txt 2>&1; rc=$?
  set -e
  [ $rc -eq 1 ] || fail "listing $p exits with $rc, not 1"
  grep -q '^Default firmware: none' unusable.txt || fail "listing $p: $(cat unusable.txt)"
done

# The package is the program: it reads its own blocks; the bare program has none.
./pkg --help > run.txt 2>&1 || fail "the package does not run: $(cat run.txt)"
grep -q ' 4: ' run.txt || fail "the package does not list its blocks"
set +e
# Without a window and without a port no one can drive it: a usage error, exit 2.
./pkg > run.txt 2>&1; rc=$?
[ $rc -eq 2 ] || fail "the package without a port exits with $rc, not 2"
grep -q 'argument 1 must be a COM port number' run.txt || fail "no word on the missing port"
"$isp" > /dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || fail "the program without firmware exits with $rc, not 1"
"$isp" 7 FULLAUTO > /dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || fail "FULLAUTO without firmware exits with $rc, not 1"
./unusable 7 FULLAUTO > /dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || fail "FULLAUTO without a usable set exits with $rc, not 1"
echo "round trip ok"
