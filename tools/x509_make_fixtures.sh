#!/usr/bin/env bash
# Regenerates the RSA test keys in tests/data/x509/ with the openssl command line.
# The keys are test material only (they protect nothing); certificates are made from
# them by the tests themselves, at test time, with fixed validity dates.
#   ca.key      2048 bits: the pinned signing key of the certificate tests
#   other.key   2048 bits: a second signer that is not pinned
#   server.key  2048 bits: the server's own key inside its certificate
#   rsa1024.key, rsa2048.key, rsa4096.key: the RSA encryption tests
set -euo pipefail
cd "$(dirname "$0")/../tests/data/x509"
for spec in ca:2048 other:2048 server:2048 rsa1024:1024 rsa2048:2048 rsa4096:4096; do
  name=${spec%%:*}
  bits=${spec##*:}
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$bits" -out "$name.key" 2>/dev/null
done
echo "keys written to $(pwd)"
