#!/usr/bin/env bash
# Test certificates for the sample data service:  tools/sample-data/make-certs.sh OUT_DIR
# Writes into OUT_DIR (kept if present): ca.pem (the test root a test or demo build trusts through
# -DVELDRAKE_EXTRA_CA=OUT_DIR/ca.pem), server.pem/server.key (localhost and 127.0.0.1),
# wrong-host.pem/.key (signed by the test root, for another name) and untrusted.pem/.key (localhost,
# signed by a root no build trusts). Keys never leave the build folder.
set -euo pipefail
out=${1:?usage: make-certs.sh OUT_DIR}
mkdir -p "$out"
cd "$out"
[[ -s ca.pem && -s server.pem && -s wrong-host.pem && -s untrusted.pem ]] && exit 0

root() {  # root NAME SUBJECT
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() {  # leaf NAME CA SAN
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

root ca "VELDRAKE test root"
root other-ca "Untrusted test root"
leaf server ca "DNS:localhost,IP:127.0.0.1"
leaf wrong-host ca "DNS:elsewhere.invalid"
leaf untrusted other-ca "DNS:localhost,IP:127.0.0.1"
chmod 600 ./*.key
