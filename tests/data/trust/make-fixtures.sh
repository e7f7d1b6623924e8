#!/usr/bin/env bash
# Makes the signed-file fixtures of the trust check: a test root, code-signing leaves, a
# time-stamping authority, and a small Windows program signed in the ways the tests need.
# Everything is made offline; nothing is downloaded.
# Usage: make-fixtures.sh <output directory> <countersign tool (built from countersign.cpp)>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

out="${1:?usage: make-fixtures.sh <output directory> <countersign tool>}"
countersign="$(realpath "${2:?usage: make-fixtures.sh <output directory> <countersign tool>}")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$out/work"
# osslsigncode does not overwrite: start from a clean directory.
rm -rf "$work" "$out"/*.exe "$out"/*.msi "$out"/*.pem "$out"/*.der "$out/store-dir" "$out/stamp"
mkdir -p "$work"
cd "$work"

for tool in openssl osslsigncode x86_64-w64-mingw32-gcc wixl; do
  command -v "$tool" >/dev/null || { echo "make-fixtures: $tool is missing" >&2; exit 1; }
done

# --- certificates -----------------------------------------------------------------------------
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
organizationName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ codesign ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ serverauth ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ keyencipherment ]
basicConstraints = CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ nokeyusage ]
basicConstraints = CA:false
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ tsa ]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# Roots and leaves are valid from 2020 to 2045; the expired leaf only during 2020.
from=20200101000000Z
until=20450101000000Z

new_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

# make_root <name> <common name>
make_root() {
  mkdir -p "$1.db/newcerts"; : > "$1.db/index.txt"; echo 1000 > "$1.db/serial"
  new_key "$1.key"
  openssl req -config ca.cnf -new -key "$1.key" -subj "/CN=$2/O=Tovalis Test" -out "$1.csr"
  (cd "$1.db" && openssl ca -config ../ca.cnf -batch -notext -selfsign -keyfile "../$1.key" \
    -startdate $from -enddate $until -extensions root -in "../$1.csr" -out "../$1.pem" 2>/dev/null)
}

# make_cert <name> <issuer> <extensions> <common name> [start] [end]
make_cert() {
  new_key "$1.key"
  openssl req -config ca.cnf -new -key "$1.key" -subj "/CN=$4/O=Tovalis Test" -out "$1.csr"
  (cd "$2.db" && openssl ca -config ../ca.cnf -batch -notext -cert "../$2.pem" \
    -keyfile "../$2.key" -startdate "${5:-$from}" -enddate "${6:-$until}" -extensions "$3" \
    -in "../$1.csr" -out "../$1.pem" 2>/dev/null)
}

make_root root "Tovalis Test Root"
make_root other-root "Tovalis Other Root"
make_cert leaf root codesign "Tovalis Test Code Signing"
make_cert server root serverauth "Tovalis Test Server"
make_cert other-leaf other-root codesign "Tovalis Other Code Signing"
make_cert expired root codesign "Tovalis Expired Code Signing" 20200101000000Z 20210101000000Z
make_cert tsa root tsa "Tovalis Test Time Stamping"
make_cert other-tsa other-root tsa "Tovalis Other Time Stamping"
make_cert key-encipherment root keyencipherment "Tovalis Key Encipherment Code Signing"
make_cert no-key-usage root nokeyusage "Tovalis No Key Usage Code Signing"
make_cert revoked root codesign "Tovalis Revoked Code Signing"
make_cert revoked-tsa root tsa "Tovalis Revoked Time Stamping"

# The test root's revocation list, which revokes the two certificates above; and the other
# root's, which revokes nothing.
(cd root.db && openssl ca -config ../ca.cnf -batch -cert ../root.pem -keyfile ../root.key \
  -revoke ../revoked.pem 2>/dev/null)
(cd root.db && openssl ca -config ../ca.cnf -batch -cert ../root.pem -keyfile ../root.key \
  -revoke ../revoked-tsa.pem 2>/dev/null)
(cd root.db && openssl ca -config ../ca.cnf -batch -gencrl -crldays 9000 -cert ../root.pem \
  -keyfile ../root.key -out ../root.crl.pem 2>/dev/null)
(cd other-root.db && openssl ca -config ../ca.cnf -batch -gencrl -crldays 9000 \
  -cert ../other-root.pem -keyfile ../other-root.key -out ../other-root.crl.pem 2>/dev/null)
cp root.crl.pem "$out/root.crl.pem"
openssl crl -in root.crl.pem -outform DER -out "$out/root.crl.der"
cp other-root.crl.pem "$out/other-root.crl.pem"

cp root.pem "$out/store.pem"
mkdir -p "$out/store-dir"
cp root.pem "$out/store-dir/root.pem"
ln -sf root.pem "$out/store-dir/$(openssl x509 -hash -noout -in root.pem).0"
cp other-root.pem "$out/other-root.pem"

# --- the program ------------------------------------------------------------------------------
cat > hello.c <<'C'
#include <stdio.h>
int main(void) { puts("hello from a signed test program"); return 0; }
C
x86_64-w64-mingw32-gcc -O2 -s -o unsigned.exe hello.c
cp unsigned.exe "$out/unsigned.exe"

# Signing time within the expired leaf's life, and a time now-ish for the others.
then=1590969600  # 2020-06-01
now=$(date +%s)

# sign <out> <cert> <digest> [extra osslsigncode options...]
sign() {
  local target="$1" cert="$2" digest="$3"
  shift 3
  osslsigncode sign -certs "$cert.pem" -key "$cert.key" -h "$digest" -n "Tovalis test" "$@" \
    -in unsigned.exe -out "$target" >/dev/null
}
tsa=(-TSA-certs tsa.pem -TSA-key tsa.key)

sign "$out/signed-sha256.exe" leaf sha256 -time "$now"
sign "$out/signed-sha1.exe" leaf sha1 -time "$now"
sign "$out/signed-sha384.exe" leaf sha384 -time "$now"
sign "$out/signed-sha512.exe" leaf sha512 -time "$now"
sign "$out/timestamped.exe" leaf sha256 -time "$now" "${tsa[@]}" -TSA-time "$now"
sign "$out/server-usage.exe" server sha256 -time "$now"
sign "$out/key-encipherment.exe" key-encipherment sha256 -time "$now"
sign "$out/no-key-usage.exe" no-key-usage sha256 -time "$now"
sign "$out/revoked.exe" revoked sha256 -time "$now"
sign "$out/revoked-tsa.exe" leaf sha256 -time "$now" -TSA-certs revoked-tsa.pem \
  -TSA-key revoked-tsa.key -TSA-time "$now"
sign "$out/other-root.exe" other-leaf sha256 -time "$now"
sign "$out/expired.exe" expired sha256 -time "$then"
sign "$out/expired-timestamped.exe" expired sha256 -time "$then" "${tsa[@]}" -TSA-time "$then"
# A time stamp that does not chain to the store cannot vouch for the signing time.
sign "$out/expired-untrusted-tsa.exe" expired sha256 -time "$then" \
  -TSA-certs other-tsa.pem -TSA-key other-tsa.key -TSA-time "$then"

# The older time stamp: a PKCS#9 countersignature, valid or over the wrong bytes.
"$countersign" "$out/expired.exe" "$out/expired-countersigned.exe" tsa.pem tsa.key "$then"
"$countersign" "$out/expired.exe" "$out/expired-bad-countersignature.exe" tsa.pem tsa.key "$then" \
  wrong-digest
# A countersignature by a certificate that is not for time stamping.
"$countersign" "$out/expired.exe" "$out/expired-wrong-purpose-countersignature.exe" leaf.pem \
  leaf.key "$then"

# A nested signature under a trusted leaf does not rescue a primary under an untrusted root,
# and does not spoil a good primary.
osslsigncode sign -certs leaf.pem -key leaf.key -h sha256 -nest -time "$now" \
  -in "$out/other-root.exe" -out "$out/nested-bad-primary.exe" >/dev/null
osslsigncode sign -certs other-leaf.pem -key other-leaf.key -h sha256 -nest -time "$now" \
  -in "$out/signed-sha256.exe" -out "$out/nested-good-primary.exe" >/dev/null

# --- damaged copies ---------------------------------------------------------------------------
signed="$out/signed-sha256.exe"
size=$(stat -c %s "$signed")
# The certificate table sits at the end of the file, at the unsigned size rounded up to 8.
table=$(( ( $(stat -c %s unsigned.exe) + 7 ) / 8 * 8 ))

# patch <file> <offset> <hex bytes>
patch() { printf "$(echo "$3" | sed 's/../\\x&/g')" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# One byte of the code changed (the first byte of the first section's raw data, at 0x400).
cp "$signed" "$out/tampered.exe"
byte=$(od -An -tx1 -j 1024 -N1 "$signed" | tr -d ' \n')
patch "$out/tampered.exe" 1024 "$(printf '%02x' $(( 0x$byte ^ 0xff )))"

# The table cut short: the directory still claims the full size.
head -c $(( size - 100 )) "$signed" > "$out/truncated-table.exe"

# The PKCS#7 blob replaced by garbage of the same length.
cp "$signed" "$out/garbage-table.exe"
openssl rand -out garbage.bin $(( size - table - 8 ))
dd if=garbage.bin of="$out/garbage-table.exe" bs=1 seek=$(( table + 8 )) conv=notrunc status=none

# The table's entry with an unknown revision.
cp "$signed" "$out/bad-revision.exe"
patch "$out/bad-revision.exe" $(( table + 4 )) 0001

# The header checksum is not part of the image hash: changing it keeps the signature valid.
cp "$signed" "$out/checksum-changed.exe"
pe=$(( $(od -An -tu4 -j 60 -N4 "$signed" | tr -d ' ') ))
patch "$out/checksum-changed.exe" $(( pe + 88 )) 12345678

# Data appended after the table is not covered by the signature.
cp "$signed" "$out/appended.exe"
printf 'tail data' >> "$out/appended.exe"

# The signature's own bytes changed (inside the signed attributes' signature value, near the end).
cp "$signed" "$out/bad-signature.exe"
sigbyte_at=$(( size - 40 ))
byte=$(od -An -tx1 -j $sigbyte_at -N1 "$signed" | tr -d ' \n')
patch "$out/bad-signature.exe" $sigbyte_at "$(printf '%02x' $(( 0x$byte ^ 0x01 )))"

# MD5, which osslsigncode still signs and accepts.
sign "$out/md5.exe" leaf md5 -time "$now"

# le32 <number>: four bytes, little-endian, as hex.
le32() { printf '%02x%02x%02x%02x' $(( $1 & 255 )) $(( $1 >> 8 & 255 )) $(( $1 >> 16 & 255 )) \
  $(( $1 >> 24 & 255 )); }

# add_entry <signed file> <out> <entry content>: a second certificate-table entry (revision
# 0x0200, type PKCS#7) after the table at the end of the file, the directory's size grown to it.
add_entry() {
  local pe magic dir size at length pad
  pe=$(( $(od -An -tu4 -j 60 -N4 "$1" | tr -d ' ') ))
  magic=$(( $(od -An -tu2 -j $(( pe + 24 )) -N2 "$1" | tr -d ' ') ))
  dir=$(( pe + 24 + (magic == 0x20b ? 112 : 96) + 4 * 8 ))
  size=$(( $(od -An -tu4 -j $(( dir + 4 )) -N4 "$1" | tr -d ' ') ))
  at=$(stat -c %s "$1")
  length=$(( $(stat -c %s "$3") + 8 ))
  pad=$(( (8 - length % 8) % 8 ))
  cp "$1" "$2"
  { head -c 8 /dev/zero; cat "$3"; head -c $pad /dev/zero; } >> "$2"
  patch "$2" "$at" "$(le32 $length)00020200"
  patch "$2" $(( dir + 4 )) "$(le32 $(( size + length + pad )))"
}

openssl rand -out junk.bin 300
add_entry "$signed" "$out/second-entry-junk.exe" junk.bin
osslsigncode extract-signature -in "$out/other-root.exe" -out other-root.der >/dev/null
osslsigncode extract-signature -in "$signed" -out signed.der >/dev/null
add_entry "$signed" "$out/second-entry-signature.exe" other-root.der
add_entry "$out/other-root.exe" "$out/second-entry-rescues-nothing.exe" signed.der

# --- Windows Installer packages ---------------------------------------------------------------
sample="$here/../sample"
(cd "$sample" && wixl -o "$work/unsigned.msi" sample.wxs)
cp unsigned.msi "$out/unsigned.msi"

# sign_msi <out> <cert> <digest> [extra osslsigncode options...]
sign_msi() {
  local target="$1" cert="$2" digest="$3"
  shift 3
  osslsigncode sign -certs "$cert.pem" -key "$cert.key" -h "$digest" -n "Tovalis test" "$@" \
    -time "$now" -in unsigned.msi -out "$target" >/dev/null
}
sign_msi "$out/signed-sha256.msi" leaf sha256
sign_msi "$out/signed-sha1.msi" leaf sha1
sign_msi "$out/signed-sha256-dse.msi" leaf sha256 -add-msi-dse
sign_msi "$out/signed-sha1-dse.msi" leaf sha1 -add-msi-dse
sign_msi "$out/other-root.msi" other-leaf sha256

# One stream changed after signing: a letter of the product name in the string pool.
for name in signed-sha256 signed-sha256-dse; do
  cp "$out/$name.msi" "$out/$name-tampered.msi"
  at=$(grep -obUa "Tovalis Sample Package" "$out/$name.msi" | head -n1 | cut -d: -f1)
  patch "$out/$name-tampered.msi" "$at" 58  # "T" becomes "X"
done

# The header's count of FAT sectors (at 0x2c) raised from 1 to 64: an upper bound still, since
# the sector table beyond the real FAT holds only free entries.
cp "$out/signed-sha256.msi" "$out/fat-count-raised.msi"
patch "$out/fat-count-raised.msi" $(( 0x2c )) 40000000

# A compound file cut short, and a text file named like a package.
head -c $(( $(stat -c %s "$out/signed-sha256.msi") / 2 )) "$out/signed-sha256.msi" \
  > "$out/truncated.msi"
printf 'not a Windows Installer package\n' > "$out/not-a-package.msi"

cp "$out/store.pem" "$out/tsa-store.pem"
echo "make-fixtures: done in $out"
