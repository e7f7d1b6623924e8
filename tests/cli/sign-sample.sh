#!/usr/bin/env bash
# Signs a copy of a Windows program under a test root made here, for the trust-store tests.
# Usage: sign-sample.sh <program.exe> <output directory>
# Writes <output directory>/root.pem, <output directory>/signed-sample.exe and
# <output directory>/escape-sample.exe, signed by a leaf whose names hold a terminal escape, a
# line break and a carriage return. Offline.
set -euo pipefail

in="${1:?usage: sign-sample.sh <program.exe> <output directory>}"
out="${2:?usage: sign-sample.sh <program.exe> <output directory>}"
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "sign-sample: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -subj "/CN=Tovalis CLI Test Root" \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/root.key" -out "$work/root.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=Tovalis CLI Test Code Signing" \
  -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:false" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" > "$work/leaf.ext"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -CAcreateserial -days 3650 -sha256 -extfile "$work/leaf.ext" -out "$work/leaf.pem" 2>/dev/null
rm -f "$out/signed-sample.exe" "$out/escape-sample.exe"
osslsigncode sign -certs "$work/leaf.pem" -key "$work/leaf.key" -h sha256 -n "Tovalis Sample" \
  -in "$in" -out "$out/signed-sample.exe" >/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -subj "/CN=Evil"$'\e'"[31mName"$'\n'"Trusted: yes/O=Line"$'\r'"Org" \
  -keyout "$work/escape.key" -out "$work/escape.csr" 2>/dev/null
openssl x509 -req -in "$work/escape.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -CAcreateserial -days 3650 -sha256 -extfile "$work/leaf.ext" -out "$work/escape.pem" 2>/dev/null
osslsigncode sign -certs "$work/escape.pem" -key "$work/escape.key" -h sha256 \
  -in "$in" -out "$out/escape-sample.exe" >/dev/null
cp "$work/root.pem" "$out/root.pem"
