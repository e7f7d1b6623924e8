#!/usr/bin/env bash
# Times the trust check on a 200 MiB signed program and on a 64 MiB signed Windows Installer
# package against openssl dgst -sha256 over the same file, and measures the peak memory of each.
# Builds the release tree's trust_verify and the trust fixtures, makes the big files once (the
# mingw-built test program with 200 MiB of data behind it; a wixl package holding a 64 MiB file;
# both signed with SHA-256), then runs hyperfine and /usr/bin/time -v.
# Usage: bench/trust.sh [build directory]   (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
for tool in hyperfine openssl osslsigncode wixl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "trust.sh: $tool is missing (scripts/bootstrap)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVALIS_BUILD_GUI=OFF
fi
cmake --build "$build" --target trust_verify trust_fixtures -j2

fixtures="$build/tests/data/trust"
work="$build/bench/trust"
mkdir -p "$work"
big="$work/signed-200mib.exe"
plain="$work/unsigned-200mib.exe"
if [ ! -f "$plain" ]; then
  # The data follows the program as an overlay, the way installers carry their payload.
  { cat "$fixtures/unsigned.exe"; head -c $((200 << 20)) /dev/urandom; } > "$plain"
fi
# Signed again whenever the fixtures (and so the test root) were made anew.
if [ ! "$big" -nt "$fixtures/stamp" ]; then
  rm -f "$big"
  osslsigncode sign -certs "$fixtures/work/leaf.pem" -key "$fixtures/work/leaf.key" -h sha256 \
    -in "$plain" -out "$big" >/dev/null
fi

# The package: one 64 MiB file in its embedded cabinet.
bigmsi="$work/signed-64mib.msi"
plainmsi="$work/unsigned-64mib.msi"
if [ ! -f "$plainmsi" ]; then
  head -c $((64 << 20)) /dev/urandom > "$work/payload.bin"
  cat > "$work/big.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Tovalis Bench Package" Language="1033" Version="1.0.0.0"
           Manufacturer="Tovalis Project" UpgradeCode="0E4C2B6A-8D1F-4A3B-9C5E-7F6A8B9C0D1E">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser" />
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes" />
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="TovalisBench">
          <Component Id="Payload" Guid="3B5D7F91-2A4C-4E6B-8D0F-1A3C5E7B9D2F">
            <File Id="PayloadFile" Name="payload.bin" Source="payload.bin" KeyPath="yes" />
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload" /></Feature>
  </Product>
</Wix>
WXS
  (cd "$work" && wixl -o "$(basename "$plainmsi")" big.wxs)
  rm -f "$work/payload.bin"
fi
if [ ! "$bigmsi" -nt "$fixtures/stamp" ]; then
  rm -f "$bigmsi"
  osslsigncode sign -certs "$fixtures/work/leaf.pem" -key "$fixtures/work/leaf.key" -h sha256 \
    -in "$plainmsi" -out "$bigmsi" >/dev/null
fi

verify="$build/bench/trust_verify"
store="$fixtures/store.pem"
verdict=$("$verify" "$bigmsi" "$store" 2>/dev/null || true)
[ "$verdict" = trusted ] || { echo "trust.sh: expected a trusted package, got '$verdict'" >&2; exit 1; }
for mode in "" --alongside; do
  verdict=$("$verify" $mode "$big" "$store" 2>/dev/null || true)
  [ "$verdict" = trusted ] || { echo "trust.sh: expected trusted, got '$verdict'" >&2; exit 1; }
done

hyperfine --warmup 3 --runs "${RUNS:-15}" --export-csv "$work/hyperfine.csv" \
  -n openssl "openssl dgst -sha256 '$big'" \
  -n trust_verify "'$verify' '$big' '$store'" \
  -n trust_verify_alongside "'$verify' --alongside '$big' '$store'"

awk -F, 'NR > 1 { median[$1] = $4 }
  END {
    printf "median openssl dgst -sha256 %.1f ms\n", median["openssl"] * 1000
    printf "median trust_verify %.1f ms, ratio %.2f\n", median["trust_verify"] * 1000,
           median["trust_verify"] / median["openssl"]
    printf "median trust_verify --alongside %.1f ms, ratio %.2f (goal: at most 1.15)\n",
           median["trust_verify_alongside"] * 1000,
           median["trust_verify_alongside"] / median["openssl"]
  }' "$work/hyperfine.csv"

hyperfine --warmup 3 --runs "${RUNS:-15}" --export-csv "$work/hyperfine-msi.csv" \
  -n openssl "openssl dgst -sha256 '$bigmsi'" \
  -n trust_verify "'$verify' '$bigmsi' '$store'"
awk -F, 'NR > 1 { median[$1] = $4 }
  END {
    printf "package: median openssl dgst -sha256 %.1f ms\n", median["openssl"] * 1000
    printf "package: median trust_verify %.1f ms, ratio %.2f (goal: at most 1.3)\n",
           median["trust_verify"] * 1000, median["trust_verify"] / median["openssl"]
  }' "$work/hyperfine-msi.csv"

# Peak resident memory (goal: under 32 MiB, whatever the file's size).
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }
printf "peak memory: openssl %s KiB, trust_verify %s KiB, trust_verify --alongside %s KiB\n" \
  "$(peak openssl dgst -sha256 "$big")" "$(peak "$verify" "$big" "$store")" \
  "$(peak "$verify" --alongside "$big" "$store")"
printf "package peak memory: openssl %s KiB, trust_verify %s KiB\n" \
  "$(peak openssl dgst -sha256 "$bigmsi")" "$(peak "$verify" "$bigmsi" "$store")"
