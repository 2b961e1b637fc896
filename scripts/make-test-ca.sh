#!/usr/bin/env bash
# Writes a throwaway certificate authority and two server certificates signed by it into DIR, for
# the SMTP stand-in of the tests and of make run:
#   ca.pem                 the authority (trusted by the clients under test only)
#   server.pem server.key  for localhost and 127.0.0.1
#   other.pem  other.key   for other.test only (a name mismatch on 127.0.0.1)
# Usage: make-test-ca.sh DIR   (existing files are kept)
set -euo pipefail
dir=${1:?directory}
mkdir -p "$dir"
cd "$dir"
[[ -f ca.pem && -f server.pem && -f other.pem ]] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=tarvik test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
sign() {
  local name=$1 san=$2
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" >"$name.ext"
  openssl x509 -req -sha256 -days 30 -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}
sign server "DNS:localhost,IP:127.0.0.1"
sign other "DNS:other.test"
chmod 600 ./*.key
