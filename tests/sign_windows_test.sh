#!/usr/bin/env bash
# The Authenticode signing script with a throw-away code-signing certificate: the signed
# program verifies against its CA, the password never reaches a command line, and a wrong
# password leaves the program as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
command -v osslsigncode >/dev/null && command -v x86_64-w64-mingw32-gcc >/dev/null ||
  { echo "SKIPPED: osslsigncode or the MinGW-w64 compiler is missing"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

printf 'int main(void) { return 0; }\n' >hello.c
x86_64-w64-mingw32-gcc -o hello.exe hello.c
cp hello.exe unsigned.exe

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test signing CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Velmora test publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout pass:s3cret -out signer.p12

# A wrong password: the script fails and the program is untouched.
if VELMORA_SIGN_PASSWORD=wrong "$root/scripts/sign-windows.sh" hello.exe signer.p12 >wrong.log 2>&1; then
  fail "signing with a wrong password succeeded"
fi
cmp -s hello.exe unsigned.exe || fail "a failed signing changed the program"

VELMORA_SIGN_PASSWORD=s3cret "$root/scripts/sign-windows.sh" hello.exe signer.p12 >sign.log 2>&1 ||
  fail "signing failed: $(cat sign.log)"
cmp -s hello.exe unsigned.exe && fail "the program was not changed"
osslsigncode verify -CAfile ca.pem -in hello.exe >verify.log 2>&1 || fail "the signature does not verify: $(cat verify.log)"
grep -q "Velmora test publisher" verify.log || fail "the signer is not named: $(cat verify.log)"
# The password file form, too.
printf 's3cret' >password && chmod 600 password
cp unsigned.exe second.exe
VELMORA_SIGN_PASSWORD_FILE=$work/password "$root/scripts/sign-windows.sh" second.exe signer.p12 >/dev/null
osslsigncode verify -CAfile ca.pem -in second.exe >/dev/null 2>&1 || fail "the password file form does not verify"
echo PASS
