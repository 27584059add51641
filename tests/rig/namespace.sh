# shellcheck shell=bash
# Sourced by test-ca.sh and test-dns.sh, which each run a command in private namespaces of their own.

# namespace_check SCRIPT WITHOUT command [args...]: exits 2 with the usage when there is no command. Namespaces of
# our own need root (as in CI); elsewhere the command runs as it is, and its test skips: WITHOUT says what it goes
# without.
namespace_check() {
    local script=$1 without=$2
    shift 2
    if [ $# -eq 0 ]; then
        echo "usage: tests/rig/$script.sh -- command [args...]" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "$script: not root, so no $without" >&2
        exec "$@"
    fi
}
