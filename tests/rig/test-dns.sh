#!/usr/bin/env bash
# Runs a command in a private network and mount namespace whose only name server is ours (dnsserver.py on
# 127.0.0.1:53): names under .test are loopback, under slow.test they take 8 s, under dead.test they never resolve.
# Nothing outside the namespace sees that server, its port or the resolver file bound over /etc/resolv.conf; the
# command's own desktop (tests/rig/rig.sh) is started inside it.
#
#   tests/rig/test-dns.sh -- command [args...]
#
# ORVANE_TEST_DNS is set inside.
set -euo pipefail

# shellcheck source=namespace.sh
. "$(dirname "$0")/namespace.sh"
[ "${1:-}" = "--" ] && shift
namespace_check test-dns "private name server" "$@"

if [ -n "${ORVANE_TEST_DNS_INSIDE:-}" ]; then
    unset ORVANE_TEST_DNS_INSIDE
    dir=$ORVANE_TEST_DNS_DIR
    unset ORVANE_TEST_DNS_DIR
    ip link set lo up
    mount --bind "$dir/resolv.conf" /etc/resolv.conf
    mount --bind "$dir/hosts" /etc/hosts
    python3 "$(dirname "$0")/dnsserver.py" --ready-file "$dir/ready" 2>"$dir/dns.log" &
    server=$!
    trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -e "$dir/ready" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -e "$dir/ready" ]; then
        echo "test-dns: the name server did not start" >&2
        cat "$dir/dns.log" >&2
        exit 1
    fi
    set +e
    ORVANE_TEST_DNS=1 "$@"
    exit $?
fi

dir=$(mktemp -d /tmp/orvane-test-dns.XXXXXX)
trap 'rm -rf "$dir"' EXIT
# The resolver's own defaults (5 s a try, two tries), as on a machine whose name server has gone quiet.
echo "nameserver 127.0.0.1" >"$dir/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$dir/hosts"
chmod -R a+rX "$dir"

set +e
ORVANE_TEST_DNS_INSIDE=1 ORVANE_TEST_DNS_DIR="$dir" unshare --net --mount --propagation private -- "$0" -- "$@"
status=$?
set -e
exit $status
