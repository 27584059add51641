"""Writes the benchmark's figures into results.md and draws the time-to-first-sound chart.

    report.py --results RESULTS.json --out OUT_DIR --build BUILD_DIR

RESULTS.json is bench.py's results.json or netbench.py's netresults.json (the network section).

results.md is a person's document: report.py replaces only what lies between its markers
<!-- generated: begin NAME --> and <!-- generated: end NAME -->, and appends a block the document lacks at its end.
"""
import argparse
import json
import os
import re
import subprocess
import sys

PLAYERS = ("Orvane", "libmpv", "mpv", "cvlc")


def cell(s, digits=0):
    if s is None:
        return "fails"
    fmt = "%%.%df" % digits
    return (fmt + " (" + fmt + "–" + fmt + ")") % (s["median"], s["min"], s["max"])


def ratio(a, b):
    if a is None or b is None or b["median"] <= 0:
        return "–"
    return "%.2f" % (a["median"] / b["median"])


def verdict(ok):
    return "met" if ok else "**missed**"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def run_block(r):
    quick = " with --quick" if r["quick"] else ""
    return ["Run%s on %s, %.0f s; %d runs per figure, %d s steady-state windows, %d endurance switches."
            % (quick, r["date"], r["duration"], r["runs"], r["steady_seconds"], r["switches"])]


def machine_block(r):
    m = r["machine"]
    loads = sorted(r["loads"] or [0])
    return ["- CPUs: %d × %s; memory %.1f GiB" % (m["cpus"], m["model"], m["memory_gib"]),
            "- Load average (1 min) during the run: median %.2f, min %.2f, max %.2f"
            % (loads[len(loads) // 2], loads[0], loads[-1]),
            "- Versions: " + "; ".join(m["versions"])]


def cold_blocks(r, targets):
    cold = r["cold"]
    ours_ms, ours_rss = cold["Orvane"]
    base_ms, base_rss = cold["minimal Qt"]
    blocks = {"cold": table(("program", "time (ms)", "RSS then (MiB)"), [
        ("Orvane", cell(ours_ms), cell(ours_rss, 1)),
        ("minimal Qt 6 widgets window, 249 x 198", cell(base_ms), cell(base_rss, 1)),
        ("ratio", ratio(ours_ms, base_ms), ratio(ours_rss, base_rss))])}
    rows = []
    for name, label in (("minimal Qt", "minimal Qt window"),
                        ("minimal + libmpv linked", "+ libmpv linked (nothing called)"),
                        ("Orvane", "Orvane")):
        if name in cold:
            ms, rss = cold[name]
            rows.append((label, cell(ms), cell(rss, 1), ratio(ms, base_ms)))
    blocks["linked"] = table(("program", "time (ms)", "RSS then (MiB)", "time / minimal"), rows)
    ready_ms, ready_rss = r.get("ready") or (None, None)
    blocks["ready"] = table(("launch to the player's engine ready (ms)", "RSS then (MiB)"),
                            [(cell(ready_ms), cell(ready_rss, 1))]) if ready_ms else [
        "The driver did not report its player ready in this run."]
    if ours_ms and base_ms:
        targets.append(("Cold start ≤ 2.5 × the minimal Qt window", "%sx" % ratio(ours_ms, base_ms),
                        verdict(ours_ms["median"] <= 2.5 * base_ms["median"])))
    return blocks


def ttfs_blocks(r, targets):
    local = r["local"]
    blocks = {"launch": table(("player", "launch to first sound of a local MP3 (ms)"),
                              [(name, cell(local[name])) for name in ("mpv", "cvlc")])}
    rows = []
    chart = ["kind\t" + "\t".join(PLAYERS)]
    for kind, row in r["ttfs"].items():
        o, b, c = row["Orvane"], row["libmpv"], row["cvlc"]
        rows.append([kind] + [cell(row[p]) for p in PLAYERS] + [ratio(o, b), ratio(o, c)])
        chart.append(kind + "\t" + "\t".join("%.1f" % row[p]["median"] if row[p] else "-" for p in PLAYERS))
        if o and b:
            targets.append(("Time to first sound, %s ≤ 1.1 × libmpv" % kind, "%sx" % ratio(o, b),
                            verdict(o["median"] <= 1.1 * b["median"])))
        elif not o:
            targets.append(("Time to first sound, %s" % kind, "Orvane does not play it", verdict(False)))
        if o and c:
            # cvlc's figure is a difference of two launches: within half its launch-time spread it is not resolved.
            noise = (local["cvlc"]["max"] - local["cvlc"]["min"]) / 2 if local["cvlc"] else 0
            if o["median"] <= c["median"]:
                result = verdict(True)
            elif o["median"] - c["median"] <= noise:
                result = "within cvlc's launch noise (%.0f ms)" % noise
            else:
                result = verdict(False)
            targets.append(("Time to first sound, %s ≤ cvlc" % kind, "%.0f ms vs %.0f ms" % (o["median"], c["median"]),
                            result))
    blocks["ttfs"] = table(("kind",) + PLAYERS + ("Orvane / libmpv", "Orvane / cvlc"), rows)
    probing = r.get("probing") or {}
    if probing:
        kinds = sorted({kind for row in probing.values() for kind in row}, reverse=True)
        blocks["probing"] = table(["libmpv option"] + kinds, [
            ["`%s`" % label if "=" in label else label] + [cell(row.get(k)) for k in kinds]
            for label, row in probing.items()])
    else:
        blocks["probing"] = ["Not measured in this run."]
    return blocks, chart


def switch_block(r, targets):
    switch, cut = r["switch"], r.get("switch_cut", {})
    rows = []
    for name in ("Orvane", "libmpv"):
        first = r["ttfs"].get("http MP3", {}).get(name)
        gap = cut.get(name)
        rows.append((name, cell(switch[name]), cell(first), ratio(switch[name], first),
                     "%s, in %d of %d" % (cell(gap), gap["n"], switch[name]["n"]) if gap and switch[name] else
                     "no silence of 50 ms or more"))
    first = r["ttfs"].get("http MP3", {}).get("Orvane")
    if switch["Orvane"] and first:
        targets.append(("Station switch ≤ 1.1 × time to first sound", "%sx" % ratio(switch["Orvane"], first),
                        verdict(switch["Orvane"]["median"] <= 1.1 * first["median"])))
    return table(("player", "switch (ms)", "time to first sound, http MP3 (ms)", "switch / first sound",
                  "old station silent after (ms)"), rows)


def steady_block(r, targets):
    steady = r["steady"]
    rows = []
    for what in ("audio", "video"):
        base = steady[what].get("libmpv")
        for name in ("Orvane", "libmpv", "mpv"):
            cpu, rss = steady[what].get(name) or (None, None)
            peer = base and name != "libmpv"
            rows.append((what, name, cell(cpu, 1), cell(rss, 1), ratio(cpu, base[0]) if peer else "",
                         ratio(rss, base[1]) if peer else ""))
    ours, bare = steady["audio"].get("Orvane"), steady["audio"].get("libmpv")
    if ours and bare:
        targets.append(("Audio CPU ≤ 1.2 × libmpv", "%sx" % ratio(ours[0], bare[0]),
                        verdict(ours[0]["median"] <= 1.2 * bare[0]["median"])))
        targets.append(("Audio RSS ≤ 1.3 × libmpv", "%sx" % ratio(ours[1], bare[1]),
                        verdict(ours[1]["median"] <= 1.3 * bare[1]["median"])))
    for what, label in (("idle", "idle, window shown, nothing playing"), ("tray", "idle, hidden in the tray")):
        cpu, rss = steady[what].get("Orvane") or (None, None)
        rows.append((label, "Orvane", cell(cpu, 2), cell(rss, 1), "", ""))
        if cpu:
            targets.append(("Idle CPU < 0.5 %% (%s)" % ("window shown" if what == "idle" else "in the tray"),
                            "%.2f %%" % cpu["median"], verdict(cpu["median"] < 0.5)))
    return table(("what", "player", "CPU (% of a core)", "RSS (MiB)", "CPU / libmpv", "RSS / libmpv"), rows)


def endurance_block(r, targets):
    e = r["endurance"]
    if not e:
        return ["The switch loop did not finish."]
    growth = e["rssN"] - e["rss10"]
    targets.append(("Endurance growth < 5 MB over %d switches" % e["switches"], "%+.1f MiB" % growth,
                    verdict(growth * 1.048576 < 5)))
    return table(("switches", "not played", "RSS after 10 (MiB)", "RSS after all (MiB)",
                  "growth (MiB)"),
                 [("%d" % e["switches"], "%d" % e["failed"], "%.1f" % e["rss10"], "%.1f" % e["rssN"],
                   "%+.1f" % growth)])


def blocks(r):
    """The generated text of each marked block, by name, and the chart's data."""
    targets = []
    out = {"run": run_block(r), "machine": machine_block(r)}
    out.update(cold_blocks(r, targets))
    ttfs, chart = ttfs_blocks(r, targets)
    out.update(ttfs)
    out["switch"] = switch_block(r, targets)
    out["steady"] = steady_block(r, targets)
    out["endurance"] = endurance_block(r, targets)
    out["targets"] = table(("target", "measured", ""), targets)
    out["notes"] = ["- " + note for note in r["notes"]] or ["Every measure ran."]
    return out, chart


NET_PLAYERS = ("Orvane", "libmpv", "mpv", "ffplay", "cvlc")
NET_PEERS = NET_PLAYERS[1:]


def kib(value):
    return "%.0f" % (value / 1024.0)


def net_run_block(n):
    quick = " with --quick" if n["quick"] else ""
    loads = sorted(n["loads"] or [0])
    return ["Run%s on %s, %.0f s; %d runs per figure; round trips %s ms at %.0f Mbit/s; load average (1 min) "
            "median %.2f, max %.2f." % (quick, n["date"], n["duration"], n["runs"],
                                       ", ".join(str(r) for r in n["rtts"]), n["bandwidth"] / 1e6,
                                       loads[len(loads) // 2], loads[-1])]


def net_check_block(n):
    check = n["check"]
    rows = []
    for setting in ["direct"] + ["0"] + [str(r) for r in n["rtts"]]:
        small, large = (check.get(setting) or {}).get("small"), (check.get(setting) or {}).get("large")
        icecast = (check.get(setting) or {}).get("icecast")
        audio = (check.get(setting) or {}).get("icecast_audio")
        if not small or not large:
            rows.append((setting, "fails", "", "", "", "", "", "", "", ""))
            continue
        rtt = 0 if setting == "direct" else int(setting)
        label = "no shaper" if setting == "direct" else "%d ms" % rtt
        expected = "–" if setting == "direct" else "%d / %d" % (2 * rtt, 3 * rtt)
        rows.append((label, "%.1f" % small["connect"], "%.1f" % small["tls"], "%.1f" % small["first_byte"],
                     expected, "%.0f" % large["total"], "%.2f" % large["mbit"],
                     "%.2f" % (check["large_bytes"] * 8 / max(1.0, large["total"] - large["first_byte"]) / 1e3),
                     "%.1f" % icecast["first_byte"] if icecast else "fails",
                     "%.1f" % audio if audio else "fails"))
    return table(("round trip", "connect (ms)", "TLS done (ms)", "first byte (ms)", "TLS / first byte, set (ms)",
                  "%.0f KiB segment, total (ms)" % (check["large_bytes"] / 1024.0), "curl's average (Mbit/s)",
                  "after the first byte (Mbit/s)", "Icecast MP3, first byte (ms)",
                  "Icecast MP3, first byte of sound (ms)"), rows)


def fastest_peer(row):
    peers = [(row[p]["median"], p) for p in NET_PEERS if row.get(p)]
    return min(peers) if peers else None


def net_ttfs_block(n, rtt, targets):
    ttfs, floors = n["ttfs"].get(str(rtt)), n["floor"].get(str(rtt))
    if not ttfs:
        return ["Not measured in this run."]
    rows = []
    for kind, row in ttfs.items():
        ours, floor = row.get("Orvane"), floors[kind]
        peer = fastest_peer(row)
        rows.append([kind, "%.0f" % floor] + [cell(row.get(p)) for p in NET_PLAYERS] +
                    ["%.2f" % (ours["median"] / floor) if ours else "–",
                     "%s %.0f" % (peer[1], peer[0]) if peer else "–"])
        if rtt < 150:
            continue
        if not ours:
            targets.append(("%s at %d ms" % (kind, rtt), "Orvane does not play it", verdict(False)))
            continue
        targets.append(("%s at %d ms ≤ 1.3 × the floor" % (kind, rtt), "%.2fx" % (ours["median"] / floor),
                        verdict(ours["median"] <= 1.3 * floor)))
        if peer:
            near = " (itself within 1.3 × the floor)" if peer[0] <= 1.3 * floor else ""
            targets.append(("%s at %d ms ahead of every peer" % (kind, rtt),
                            "%.0f ms vs %s %.0f ms%s" % (ours["median"], peer[1], peer[0], near),
                            verdict(ours["median"] < peer[0])))
    return table(("kind", "floor (ms)") + NET_PLAYERS + ("Orvane / floor", "fastest peer (ms)"), rows)


def net_exchanges_block(n):
    """Connections and requests each player made before its first sound, at each round trip."""
    rows = []
    for rtt in n["rtts"]:
        for kind, row in (n.get("exchanges", {}).get(str(rtt)) or {}).items():
            rows.append(["%d ms" % rtt, kind] + ["%d / %d" % tuple(row[p]) if row.get(p) else "–"
                                                  for p in NET_PLAYERS])
    return table(("round trip", "kind") + NET_PLAYERS, rows) if rows else ["Not measured in this run."]


def net_bytes_block(n, targets):
    variants = ("master", "v0", "v1", "v2")
    rows = []
    for name in NET_PLAYERS:
        entry = n["tv_bytes"].get(name) or {}
        window = entry.get("window")
        before = entry.get("before")
        played = max((v for v in window if v != "master"), key=lambda v: window[v], default="–") if window else "–"
        rows.append([name, "%s (%s–%s)" % (kib(before["median"]), kib(before["min"]), kib(before["max"]))
                     if before else "–", ", ".join(entry.get("before_variants") or []) or "–"] +
                    [kib(window.get(v, 0)) if window else "–" for v in variants] + [played])
        if name == "Orvane" and window:
            targets.append(("TV in the 249 x 198 window not fetched at 1280x720",
                            "%s KiB of v2 in %d s" % (kib(window.get("v2", 0)), n["window_seconds"]),
                            verdict(window.get("v2", 0) == 0)))
    return table(("player", "before first sound (KiB)", "variants then", "playlists (KiB)", "v0 320x180 (KiB)",
                  "v1 640x360 (KiB)", "v2 1280x720 (KiB)", "most bytes"), rows)


def net_switch_block(n, targets):
    sw = n["switch"]
    rows = []
    for name in ("Orvane", "libmpv"):
        switch, first, gap = sw["switch"].get(name), sw["first"].get(name), sw["cut"].get(name)
        rows.append((name, cell(switch), cell(first), ratio(switch, first),
                     "%s, in %d of %d" % (cell(gap), gap["n"], switch["n"]) if gap and switch else
                     "no silence of 50 ms or more"))
    return table(("player", "switch (ms)", "first sound, Icecast MP3 (ms)", "switch / first sound",
                  "old station silent after (ms)"), rows)


def network_blocks(n):
    """The generated text of the network section's blocks, and the chart's data."""
    targets = []
    out = {"net-run": net_run_block(n), "net-check": net_check_block(n)}
    for rtt in (20, 150, 300):
        out["net-ttfs-%d" % rtt] = net_ttfs_block(n, rtt, targets)
    out["net-exchanges"] = net_exchanges_block(n)
    out["net-bytes"] = net_bytes_block(n, targets)
    out["net-switch"] = net_switch_block(n, targets)
    out["net-targets"] = table(("target", "measured", ""), targets)
    out["net-notes"] = ["- " + note for note in n["notes"]] or ["Every measure ran."]
    chart = ["kind\tfloor\t" + "\t".join(NET_PLAYERS)]
    for kind in next(iter(n["ttfs"].values()), {}):
        for rtt in n["rtts"]:
            row = n["ttfs"].get(str(rtt), {}).get(kind)
            if row:
                chart.append("%s|%d ms\t%.1f\t" % (kind, rtt, n["floor"][str(rtt)][kind]) + "\t".join(
                    "%.1f" % row[p]["median"] if row.get(p) else "-" for p in NET_PLAYERS))
    return out, chart


def fill(document, generated):
    """The document with each marked block's contents replaced; blocks it lacks are appended at its end."""
    for name, lines in generated.items():
        begin, end = "<!-- generated: begin %s -->" % name, "<!-- generated: end %s -->" % name
        text = "\n".join(lines)
        pattern = re.compile(re.escape(begin) + r"\n.*?" + re.escape(end), re.DOTALL)
        if pattern.search(document):
            document = pattern.sub(lambda _: "%s\n%s\n%s" % (begin, text, end), document, count=1)
        else:
            sys.stderr.write("report: results.md has no block %r; appended at its end\n" % name)
            document = document.rstrip("\n") + "\n\n%s\n%s\n%s\n" % (begin, text, end)
    return document


def write(results, out_dir, build_dir, data_dir):
    """results.md's blocks and a chart, from bench.py's figures or (under "network") netbench.py's."""
    if "network" in results:
        generated, chart = network_blocks(results["network"])
        name, title = "ttfs-network", "Time to first sound over a shaped network, 4 Mbit/s (lower is better)"
        subtitle = ["Orvane, libmpv: from the URL put; mpv, ffplay, cvlc: launch to sound less their launch to a "
                    "local file's sound; floor: the protocol's round trips and first segment"]
    else:
        generated, chart = blocks(results)
        name, title, subtitle = "ttfs", "Time to first sound on loopback (lower is better)", []
    path = os.path.join(out_dir, "results.md")
    document = ""
    if os.path.exists(path):
        with open(path) as f:
            document = f.read()
    with open(path, "w") as f:
        f.write(fill(document, generated))
    data = os.path.join(data_dir, name + ".tsv")
    with open(data, "w") as f:
        f.write("\n".join(chart) + "\n")
    subprocess.run([os.path.join(build_dir, "bench", "orvane_bench_chart"), data,
                    os.path.join(out_dir, name + ".png"), title] + subtitle, check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True, help="the results.json a run of bench.py left")
    parser.add_argument("--out", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    with open(args.results) as f:
        results = json.load(f)
    write(results, args.out, args.build, os.path.dirname(os.path.abspath(args.results)))


if __name__ == "__main__":
    main()
