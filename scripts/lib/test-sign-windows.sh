#!/usr/bin/env bash
# Checks scripts/sign-windows.sh on a copy of a built .exe, offline: a throwaway CA and
# code-signing certificate made with openssl, a signature that osslsigncode verifies
# against that CA, a byte changed after signing that fails verification, a wrong password
# that signs nothing, and the password never in the script's output.
# Usage: scripts/lib/test-sign-windows.sh EXE
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
exe="${1:?usage: test-sign-windows.sh EXE}"

work="$(mktemp -d /tmp/vorn-sign-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "SIGNING TEST FAILED: $*" >&2
  exit 1
}
w="$work"

# A password no output would hold by chance.
password="vorn-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
printf '%s\n' "$password" > "$w/password"
printf 'not-%s\n' "$password" > "$w/wrong-password"

# The CA, then a code-signing certificate it issued, packed with its key as a .pfx.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vorn Throwaway Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$w/ca.key" -out "$w/ca.crt" 2> "$w/openssl.log" || fail "openssl: the CA"
openssl req -newkey rsa:2048 -nodes -subj "/CN=Vorn Throwaway Publisher" \
  -keyout "$w/signer.key" -out "$w/signer.csr" 2>> "$w/openssl.log" || fail "openssl: the request"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" > "$w/signer.ext"
openssl x509 -req -in "$w/signer.csr" -CA "$w/ca.crt" -CAkey "$w/ca.key" -CAcreateserial \
  -days 2 -extfile "$w/signer.ext" -out "$w/signer.crt" 2>> "$w/openssl.log" ||
  fail "openssl: the certificate"
openssl pkcs12 -export -inkey "$w/signer.key" -in "$w/signer.crt" -certfile "$w/ca.crt" \
  -passout "file:$w/password" -out "$w/signer.pfx" 2>> "$w/openssl.log" || fail "openssl: the .pfx"

cp "$exe" "$w/unsigned.exe"
cp "$exe" "$w/app.exe"

# Unsigned, the copy must not verify: else verification proves nothing below.
if osslsigncode verify -CAfile "$w/ca.crt" -in "$w/unsigned.exe" > "$w/verify0.log" 2>&1; then
  fail "osslsigncode verified an unsigned file"
fi

# A wrong password: an error, and the file left as it was.
if bash "$root/scripts/sign-windows.sh" --pfx "$w/signer.pfx" \
  --password-file "$w/wrong-password" "$w/app.exe" > "$w/wrong.log" 2>&1; then
  fail "signing with a wrong password succeeded"
fi
cmp -s "$w/app.exe" "$w/unsigned.exe" || fail "a failed signing changed the file"

# In place, with the right password.
bash "$root/scripts/sign-windows.sh" --pfx "$w/signer.pfx" --password-file "$w/password" \
  "$w/app.exe" > "$w/sign.log" 2>&1 || { cat "$w/sign.log" >&2; fail "sign-windows.sh failed"; }
cmp -s "$w/app.exe" "$w/unsigned.exe" && fail "sign-windows.sh left the file unsigned"
# To a copy: the original stays as it was.
bash "$root/scripts/sign-windows.sh" --pfx "$w/signer.pfx" --password-file "$w/password" \
  --out-dir "$w/out" "$w/unsigned.exe" >> "$w/sign.log" 2>&1 || fail "signing to a copy failed"
[ -f "$w/out/unsigned.exe" ] || fail "--out-dir wrote no copy"
cmp -s "$w/unsigned.exe" "$exe" || fail "--out-dir changed the original"

for log in wrong.log sign.log; do
  if grep -qF "${password}" "$w/$log"; then fail "the password shows in the output ($log)"; fi
done

for signed in "$w/app.exe" "$w/out/unsigned.exe"; do
  osslsigncode verify -CAfile "$w/ca.crt" -in "$signed" > "$w/verify1.log" 2>&1 || {
    cat "$w/verify1.log" >&2
    fail "the signed ${signed#"$w"/} does not verify"
  }
done
grep -q "Vorn Throwaway Publisher" "$w/verify1.log" || fail "verify does not name the signer"
# Trusted through the throwaway CA only: the system's CAs do not know it.
if osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in "$w/app.exe" \
  > "$w/verify2.log" 2>&1; then
  fail "a signature by an unknown CA verified"
fi

# One byte of the program changed after signing (in its first section, which the
# signature's digest covers): verification fails.
cp "$w/app.exe" "$w/tampered.exe"
/usr/bin/python3 - "$w/tampered.exe" << 'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(4096)
    b = f.read(1)[0]
    f.seek(4096)
    f.write(bytes([(b + 1) % 256]))
PY
cmp -s "$w/app.exe" "$w/tampered.exe" && fail "the byte was not changed"
if osslsigncode verify -CAfile "$w/ca.crt" -in "$w/tampered.exe" > "$w/verify3.log" 2>&1; then
  fail "a file changed after signing still verified"
fi
echo "    signed in place and to a copy; verified with the throwaway CA; refused: unsigned," \
  "unknown CA, a changed byte, a wrong password; the password never printed"
