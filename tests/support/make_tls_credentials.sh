#!/bin/sh
# Makes the TLS credentials of the tests and benchmarks in directory $1:
#   ca.pem/.key          the trusted authority
#   server.pem/.key      issued by it, subjectAltName IP:127.0.0.1
#   nosan.pem/.key       issued by it, without subjectAltName
#   nocn.pem/.key        issued by it, IP:127.0.0.1 but no common name
#   client.pem/.key      issued by it, for client authentication
#   selfsigned.pem/.key  a self-signed client certificate
#   rogue.pem/.key       IP:127.0.0.1, issued by an authority nobody trusts
#   other.key            an Ed25519 key of no certificate
#   server.p12           server with key, password in bundle.pass
#   open.p12             server with key, empty password
#   long.p12             server with key, the 1023 bytes of long.pass
#   legacy.p12           as server.p12 with the legacy algorithms
#   chain.p12            as server.p12 with the authority inside
set -eu
cd "$1"
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
days=3

authority() { # name subject
  openssl req -x509 $ec -keyout "$1.key" -out "$1.pem" -days $days -subj "$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
issue() { # name subject extension authority serial
  openssl req $ec -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -set_serial "$5" -days $days \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

authority ca "/CN=Tarnwick Test CA"
authority rogueca "/CN=Tarnwick Rogue CA"
issue server "/CN=tarnwick-server" "subjectAltName=IP:127.0.0.1" ca 2
issue nosan "/CN=tarnwick-nosan" "basicConstraints=CA:FALSE" ca 3
issue nocn "/O=Tarnwick" "subjectAltName=IP:127.0.0.1" ca 4
issue client "/CN=tarnwick-client" "extendedKeyUsage=clientAuth" ca 5
issue rogue "/CN=tarnwick-rogue" "subjectAltName=IP:127.0.0.1" rogueca 6
openssl req -x509 $ec -keyout selfsigned.key -out selfsigned.pem -days $days -subj "/CN=tarnwick-pinned" \
  -addext extendedKeyUsage=clientAuth 2>/dev/null
openssl genpkey -algorithm ED25519 -out other.key 2>/dev/null

printf 'bundle-secret' > bundle.pass
head -c 1023 /dev/zero | tr '\0' 'p' > long.pass
bundle() { # file password-source [options]
  out=$1; pass=$2; shift 2
  openssl pkcs12 -export -in server.pem -inkey server.key -passout "$pass" -out "$out" "$@"
}
bundle server.p12 file:bundle.pass
bundle open.p12 pass:
bundle long.p12 file:long.pass
bundle legacy.p12 file:bundle.pass -legacy
bundle chain.p12 file:bundle.pass -certfile ca.pem
