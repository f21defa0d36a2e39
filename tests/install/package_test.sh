#!/usr/bin/env bash
# The release archive: scripts/package signs it with a key made here by
# minisign, which verifies it with the trusted comment the self-update
# requires; the manifest names it; two runs give the same bytes; the programs
# in it are stripped; a release address that is not https is refused.
set -euo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export ORMALUX_BUILD_DIR=$build
minisign -G -W -p "$tmp/release.pub" -s "$tmp/release.key" >/dev/null
"$src/scripts/package" "$tmp/a" --sign "$tmp/release.key" --url https://updates.example/ormalux >/dev/null
"$src/scripts/package" "$tmp/b" >/dev/null
version=$(sed -n 's/^project(ormalux VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
name=ormalux-$version-linux-x86_64.tar
cmp "$tmp/a/$name" "$tmp/b/$name"
# Listed once into a file: `tar | grep -q` under pipefail fails at random,
# whenever grep's early exit cuts tar off with SIGPIPE.
tar -tf "$tmp/a/$name" >"$tmp/list"
for entry in ./ormalux ./ormalux-window ./config/plugins.json ./ormalux-extract; do
  grep -qx "$entry" "$tmp/list" || { echo "$entry is not in the archive" >&2; exit 1; }
done
# The programs go stripped: the archive stays small enough for every update.
size=$(stat -c %s "$tmp/a/$name")
(( size < 30 * 1024 * 1024 )) || { echo "release archive of $size bytes" >&2; exit 1; }
# The README's "N to M MB" holds the archive it describes.
readme_range=$(tr '\n' ' ' <"$src/README.md" | sed -n 's/.*fixed times; \([0-9.]* to [0-9.]*\) MB.*/\1/p')
low=${readme_range%% to *}
high=${readme_range##* to }
python3 -c "import sys; sys.exit(not ($low * 1e6 <= $size <= $high * 1e6))" 2>/dev/null ||
  { echo "the README says ${readme_range:-?} MB; the archive is $size bytes" >&2; exit 1; }
for program in ormalux ormalux-window; do
  tar -xOf "$tmp/a/$name" "./$program" > "$tmp/$program"
  file "$tmp/$program" | grep -q ", stripped" || { file "$tmp/$program" >&2; exit 1; }
done
# The program started is the launcher, which loads the C library alone
# before it holds the terminate signals back.
needed=$(readelf -d "$tmp/ormalux" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ "$needed" == libc.so.6 ]] || { echo "the launcher loads: $needed" >&2; exit 1; }
# An address the self-update would refuse is refused here first.
if "$src/scripts/package" "$tmp/c" --sign "$tmp/release.key" --url http://updates.example/ormalux 2>"$tmp/err"; then
  echo "an http:// release address was accepted" >&2; exit 1
fi
grep -q "https://" "$tmp/err"
minisign -V -m "$tmp/a/$name" -p "$tmp/release.pub" -x "$tmp/a/$name.minisig" | grep -qx "Trusted comment: ormalux $version linux-x86_64"
python3 - "$tmp/a/latest.json" "$tmp/a/$name.minisig" "$version" "$name" <<'PY'
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
package = manifest["platforms"]["linux-x86_64"]
assert manifest["version"] == sys.argv[3], manifest
assert package["url"] == "https://updates.example/ormalux/" + sys.argv[4], package
assert base64.b64decode(package["signature"]) == open(sys.argv[2], "rb").read()
PY
echo "package signed and reproducible"
