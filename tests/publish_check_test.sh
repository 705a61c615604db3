#!/usr/bin/env bash
# The publisher's check through the real program against the demo release on a development
# server: the release passes as published, and fails with exactly two rows once one file is
# corrupted and one archive loses the member that its key names.
# Usage: publish_check_test.sh VELMORA_PUBLISH VELMORA_DEV_SERVER PKI_DIR
set -euo pipefail
publish=$1 dev_server=$2 pki=$3
scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
work=$(mktemp -d)
server=
cleanup() {
  set +e
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/release"
"$dev_server" --root "$work/release" --cert "$pki/server.pem" --key "$pki/server.key" --host 127.0.0.1 --port 0 \
  >"$work/server.log" &
server=$!
port=
for _ in $(seq 1 400); do
  port=$(sed -n 's|^Serving .* on https://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/server.log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || fail "the development server did not start"
  sleep 0.05
done
[ -n "$port" ] || fail "the development server did not say where it serves"
base=https://localhost:$port

"$scripts/make-demo-release.sh" "$work/release" "$base" "$publish" >/dev/null
"$publish" check "$base" --ca-file "$pki/ca.pem" >"$work/intact.out" || { cat "$work/intact.out"; fail "the intact release failed"; }
grep -q "^The release at $base passed" "$work/intact.out" || fail "no pass line: $(cat "$work/intact.out")"

# One corrupted byte in a plain file, and an assets archive without the file its key names.
printf 'X' | dd of="$work/release/linux/README.txt" bs=1 count=1 conv=notrunc status=none
# The archive is listed with its own digest too: the damage is made as a publisher would make
# it, re-listing the new archive's bytes, so that only the missing member is wrong.
mkdir "$work/assets"
archive_before=$(sha256sum "$work/release/windows/assets.zip" | cut -d' ' -f1)
size_before=$(stat -c %s "$work/release/windows/assets.zip")
(cd "$work/assets" && bsdtar -xf "$work/release/windows/assets.zip" && rm assets/icons/launcher.png &&
  bsdtar -a -cf "$work/release/windows/assets.zip" assets)
archive_after=$(sha256sum "$work/release/windows/assets.zip" | cut -d' ' -f1)
size_after=$(stat -c %s "$work/release/windows/assets.zip")
# The entry's size follows its digest on the next line.
sed -i -e "s/$archive_before/$archive_after/" \
  -e "/$archive_after/{n;s/\"size\": $size_before\b/\"size\": $size_after/}" "$work/release/manifest.json"
grep -q "\"size\": $size_after\b" "$work/release/manifest.json" || fail "the archive's size was not re-listed"

status=0
"$publish" check "$base" --ca-file "$pki/ca.pem" >"$work/damaged.out" || status=$?
cat "$work/damaged.out"
[ "$status" = 1 ] || fail "exit status $status, expected 1"
[ "$(wc -l <"$work/damaged.out")" = 4 ] || fail "expected a header, two rows and a summary"
grep -Eq '^linux +README\.txt +SHA-256 is [0-9a-f]{64}, the manifest lists [0-9a-f]{64}$' "$work/damaged.out" ||
  fail "no row for the corrupted file"
grep -Eq '^windows +assets/icons/launcher\.png +assets\.zip does not yield it$' "$work/damaged.out" ||
  fail "no row for the missing member"
grep -q "^2 problems in the release at $base\.$" "$work/damaged.out" || fail "no summary line"
echo "PASS"
