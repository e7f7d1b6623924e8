# The big signed programs and the 40 mixed files of the examination bench, shared by
# bench/examine.sh and bench/batch.sh. Expects: work, small, fixtures, tool, mib.
sign_big() {  # sign_big OUT MIB: the test program with MIB of random data behind it, signed
  local out="$1" size="$2"
  if [ ! "$out" -nt "$fixtures/stamp" ]; then
    rm -f "$out"
    { cat "$small"; head -c $((size * mib)) /dev/urandom; } > "$out.plain"
    osslsigncode sign -certs "$fixtures/work/leaf.pem" -key "$fixtures/work/leaf.key" -h sha256 \
      -in "$out.plain" -out "$out" >/dev/null
    rm -f "$out.plain"
  fi
}
sign_big "$work/mixed/01-signed-75mib.exe" 75
sign_big "$work/mixed/02-signed-75mib.exe" 75
for i in $(seq 3 12); do
  f=$(printf "%s/mixed/%02d-unknown-4mib.exe" "$work" "$i")
  [ -f "$f" ] || "$tool" mkfile "$f" $((4 * mib)) >/dev/null
done
for i in $(seq 13 40); do
  f=$(printf "%s/mixed/%02d-small.exe" "$work" "$i")
  if [ $((i % 2)) -eq 0 ]; then cp -f "$fixtures/signed-sha256.exe" "$f"; else cp -f "$small" "$f"; fi
done
