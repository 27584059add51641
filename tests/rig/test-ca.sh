#!/usr/bin/env bash
# Runs a command in a private mount namespace where a certificate authority made for this run is the only one
# trusted, and the broadcasters' endpoint host names are loopback: a certificate store and a hosts file of its own
# are bound over /etc/ssl/certs and /etc/hosts, so neither the system nor other tests see them.
#
#   tests/rig/test-ca.sh -- command [args...]
#
# ORVANE_TEST_TLS_DIR then holds server.pem/.key (signed by the CA, for 127.0.0.1 and the host names),
# expired.pem/.key (signed by the CA, no longer valid) and untrusted.pem/.key (signed by a CA nobody trusts).
set -euo pipefail

hosts=(cfpwwwapi.kbs.co.kr sminiplay.imbc.com mediaapi.imbc.com apis.sbs.co.kr www.mbn.co.kr)

# shellcheck source=namespace.sh
. "$(dirname "$0")/namespace.sh"
[ "${1:-}" = "--" ] && shift
namespace_check test-ca "private certificate store" "$@"

if [ -n "${ORVANE_TEST_CA_INSIDE:-}" ]; then
    mount --bind "$ORVANE_TEST_TLS_DIR/store" /etc/ssl/certs
    mount --bind "$ORVANE_TEST_TLS_DIR/hosts" /etc/hosts
    unset ORVANE_TEST_CA_INSIDE
    exec "$@"
fi

dir=$(mktemp -d /tmp/orvane-test-ca.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

authority() { # name
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1-ca.key" -out "$1-ca.pem" -days 2 \
        -subj "/CN=Orvane test $1 CA" >/dev/null 2>&1
}
certificate() { # name ca days
    local names="IP:127.0.0.1,DNS:localhost" host
    for host in "${hosts[@]}"; do names+=",DNS:$host"; done
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2-ca.pem" -CAkey "$2-ca.key" -CAcreateserial -days "$3" \
        -extfile "$1.ext" -out "$1.pem" >/dev/null 2>&1
}

authority test
authority stranger
certificate server test 1
# Valid for no time at all: expired by the time anyone connects.
certificate expired test 0
certificate untrusted stranger 1

mkdir store
cp test-ca.pem store/orvane-test-ca.pem
cp test-ca.pem store/ca-certificates.crt
openssl rehash store >/dev/null 2>&1 || c_rehash store >/dev/null
{
    echo "127.0.0.1 localhost"
    for host in "${hosts[@]}"; do echo "127.0.0.1 $host"; done
} >hosts
chmod -R a+rX "$dir"

set +e
ORVANE_TEST_CA_INSIDE=1 ORVANE_TEST_TLS_DIR="$dir" unshare --mount --propagation private -- "$0" -- "$@"
status=$?
set -e
exit $status
