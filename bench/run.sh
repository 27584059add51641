#!/usr/bin/env bash
# Orvane's benchmark: builds what it needs in build-bench/, runs every measure inside the test rig's headless
# desktop, writes the figures into bench/results.md (between its generated markers) and redraws bench/ttfs.png.
#
#   bench/run.sh [--quick] [--network]
#     --quick: 3 runs, 10 s windows, 60 switches (a few minutes); over the network, 3 runs and 15 s windows
#     --network: only the measures over a shaped network (bench/netbench.py), in a private network namespace
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=()
network=
for arg in "$@"; do
    case "$arg" in
    --quick) quick=(--quick) ;;
    --network) network=1 ;;
    *)
        echo "usage: bench/run.sh [--quick] [--network]" >&2
        exit 2
        ;;
    esac
done

build="$root/build-bench"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_TESTS=OFF \
    -DORVANE_BENCH=ON >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
ninja -C "$build" -j "${ORVANE_JOBS:-2}" orvane orvane_bench_driver orvane_bench_minimal orvane_bench_libmpv \
    orvane_bench_listen orvane_bench_xwatch orvane_bench_chart orvane_bench_minimal_linked

export PYTHONDONTWRITEBYTECODE=1
echo "bench: running (load average now: $(cut -d' ' -f1-3 /proc/loadavg))" >&2
if [ -n "$network" ]; then
    # A network namespace of the run's own, so the qdisc below shapes nothing but it: its loopback with a
    # real link's packet size, and tbf on what leaves the shaper's ports 20000-20015 (the players' download
    # side). Everything else on its loopback, and every other direction, passes unshaped.
    exec unshare --net -- bash -c '
        set -e
        ip link set lo up mtu 1500
        tc qdisc add dev lo root handle 1: htb default 20
        tc class add dev lo parent 1: classid 1:10 htb rate 1gbit quantum 1514
        tc class add dev lo parent 1: classid 1:20 htb rate 10gbit quantum 1514
        tc qdisc add dev lo parent 1:10 handle 10: tbf rate 4mbit burst 16k latency 1s
        tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip sport 20000 0xfff0 flowid 1:10
        exec "$@"' shaped "$root/tests/rig/rig.sh" --timeout 2400 -- "$root/tests/rig/test-ca.sh" -- \
        /usr/bin/python3 "$root/bench/netbench.py" --build "$build" --out "$root/bench" --cache "$build/bench-media" \
        "${quick[@]}"
fi
# test-ca.sh: the endpoint row is served over TLS by a certificate authority trusted only inside the run.
exec "$root/tests/rig/rig.sh" --timeout 1800 -- "$root/tests/rig/test-ca.sh" -- /usr/bin/python3 "$root/bench/bench.py" \
    --build "$build" --out "$root/bench" --cache "$build/bench-media" "${quick[@]}"
