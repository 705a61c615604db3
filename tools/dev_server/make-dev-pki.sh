#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for the development
# server and the tests. Nothing here is ever trusted outside a development build.
# Usage: make-dev-pki.sh OUTPUT_DIR
set -euo pipefail
out=${1:?usage: make-dev-pki.sh OUTPUT_DIR}
mkdir -p "$out"
cd "$out"
[ -f .complete ] && exit 0

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() {  # name, subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -days 3650 -subj "/CN=$2" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() {  # name, ca, subject alt names
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=velmora-dev-server" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

loopback="DNS:localhost,IP:127.0.0.1,IP:::1"
make_ca ca "Velmora development CA"
make_ca untrusted-ca "Velmora untrusted CA"
make_server server ca "$loopback"
make_server untrusted-server untrusted-ca "$loopback"
make_server wrong-host-server ca "DNS:wrong-host.invalid"
touch .complete
