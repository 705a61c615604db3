#!/usr/bin/env bash
# Signs the Windows .exe with Authenticode (Debian's osslsigncode), so that Windows and
# antivirus programs can tell who published it.
# Usage: scripts/sign-windows.sh EXE PKCS12_FILE [TIMESTAMP_URL]
# The PKCS #12 file's password comes from the file named by VELMORA_SIGN_PASSWORD_FILE, or from
# the environment variable VELMORA_SIGN_PASSWORD; never from the command line, where any user
# of the machine could read it. With TIMESTAMP_URL (an RFC 3161 server) the signature stays
# valid after the certificate expires. The .exe is replaced only once it is signed.
set -euo pipefail
exe=${1:?usage: sign-windows.sh EXE PKCS12_FILE [TIMESTAMP_URL]}
pkcs12=${2:?usage: sign-windows.sh EXE PKCS12_FILE [TIMESTAMP_URL]}
timestamp=${3:-}
command -v osslsigncode >/dev/null || { echo "sign-windows.sh: osslsigncode is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
password_file=${VELMORA_SIGN_PASSWORD_FILE:-}
if [ -z "$password_file" ]; then
  [ -n "${VELMORA_SIGN_PASSWORD+set}" ] ||
    { echo "sign-windows.sh: set VELMORA_SIGN_PASSWORD_FILE or VELMORA_SIGN_PASSWORD" >&2; exit 2; }
  password_file=$work/password
  (umask 077 && printf '%s' "$VELMORA_SIGN_PASSWORD" >"$password_file")
fi

args=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "Velmora Launcher installer"
  -in "$exe" -out "$work/signed.exe")
[ -z "$timestamp" ] || args+=(-ts "$timestamp")
osslsigncode "${args[@]}" >"$work/sign.log" 2>&1 || { cat "$work/sign.log" >&2; exit 1; }
cp "$work/signed.exe" "$exe.signing"
mv "$exe.signing" "$exe"
echo "signed $exe"
