#!/usr/bin/python3
"""Orvane's benchmark over a shaped network: first sound at 20, 150 and 300 ms round trip, at 4 Mbit/s.

    netbench.py --build BUILD_DIR --out OUT_DIR --cache CACHE_DIR [--quick]

Runs inside the rig (tests/rig/rig.sh), under tests/rig/test-ca.sh, in a private network namespace whose loopback
limits what leaves the shaper's ports (bench/run.sh --network sets it up). The stations (bench/netservers.py and
Icecast) listen on 127.0.0.1; the players reach them only through bench/shaper.py, which adds the round trip.
The raw figures are kept in CACHE_DIR/netresults.json, from which report.py can write results.md again.
"""
import datetime
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

import bench
from bench import end, log, now_ns, start, summary

RTTS = (20, 150, 300)
BANDWIDTH = 4_000_000  # bits per second, set by bench/run.sh's tbf
# The shaper's ports; bench/run.sh shapes what leaves 20000-20015.
STATIONS_PORT, ENDPOINT_PORT, ICECAST_PORT = 20001, 20002, 20003
ICECAST_UPSTREAM = 18000
ATTEMPT_SECONDS = 25.0
SEGMENT_SECONDS = 4
MEDIA_SECONDS = 60
# (name, size, total bit rate): audio is 64 kb/s AAC in each.
TV_VARIANTS = (("v0", "320x180", 400_000), ("v1", "640x360", 900_000), ("v2", "1280x720", 2_700_000))
RADIO_VARIANTS = (("a0", 64_000), ("a1", 128_000))
AUDIO_KINDS = ("Icecast MP3", "HLS radio", "HLS endpoint")
PLAYERS = ("Orvane", "libmpv", "mpv", "ffplay", "cvlc")
LAUNCHED = ("mpv", "ffplay", "cvlc")
HERE = os.path.dirname(os.path.abspath(__file__))


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + list(arguments), check=True)


def hls_variant(directory, inputs, codec_arguments):
    os.makedirs(directory, exist_ok=True)
    ffmpeg(*inputs, *codec_arguments, "-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_list_size", "0",
           "-hls_segment_filename", os.path.join(directory, "seg-%d.ts"), os.path.join(directory, "index.m3u8"))
    with open(os.path.join(directory, "index.m3u8")) as f:
        return [float(d) for d in re.findall(r"#EXTINF:([0-9.]+)", f.read())]


def make_media(cache):
    """The stations' media, made once into the cache: segments and each station's index.json."""
    media = os.path.join(cache, "network")
    if os.path.exists(os.path.join(media, "done")):
        return media
    log("making the network stations' media (once)")
    shutil.rmtree(media, ignore_errors=True)
    audio_in = lambda hz: ["-f", "lavfi", "-i", "sine=f=%d:sample_rate=44100:duration=%d" % (hz, MEDIA_SECONDS)]
    variants = []
    for name, size, rate in TV_VARIANTS:
        video = rate - 64_000
        durations = hls_variant(
            os.path.join(media, "tv", name),
            ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:duration=%d" % (size, MEDIA_SECONDS)] + audio_in(880),
            ["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main", "-pix_fmt", "yuv420p",
             "-b:v", str(video), "-maxrate", str(video), "-bufsize", str(video), "-g", "100", "-keyint_min", "100",
             "-sc_threshold", "0", "-c:a", "aac", "-b:a", "64k"])
        variants.append({"name": name, "bandwidth": rate, "resolution": size, "codecs": "avc1.4d401f,mp4a.40.2",
                         "segments": durations})
    write_index(media, "tv", variants)
    variants = []
    for name, rate in RADIO_VARIANTS:
        durations = hls_variant(os.path.join(media, "radio", name), audio_in(440),
                                ["-c:a", "aac", "-b:a", str(rate)])
        variants.append({"name": name, "bandwidth": rate + 8_000, "codecs": "mp4a.40.2", "segments": durations})
    write_index(media, "radio", variants)
    for hz in (440, 880):
        ffmpeg(*audio_in(hz), "-c:a", "libmp3lame", "-b:a", "128k", os.path.join(media, "tone%d.mp3" % hz))
    open(os.path.join(media, "done"), "w").close()
    return media


def write_index(media, station, variants):
    with open(os.path.join(media, station, "index.json"), "w") as f:
        json.dump({"segment_seconds": SEGMENT_SECONDS, "variants": variants}, f)


def segment_bytes(media, station, variant):
    """The median size of a variant's segments."""
    directory = os.path.join(media, station, variant)
    return statistics.median(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory)
                             if n.endswith(".ts"))


class ServerLog:
    """netservers.py's log, read as it grows: bytes sent per path, with times."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.sent = []  # (ns, path, bytes)
        self.requests = []  # (ns, conn, path)
        self.connections = []  # (ns, port, conn)

    def update(self):
        with open(self.path) as f:
            f.seek(self.offset)
            text = f.read()
        complete = text.rfind("\n") + 1
        self.offset += len(text[:complete].encode())
        for line in text[:complete].splitlines():
            words = line.split()
            if len(words) == 5 and words[1] == "sent":
                self.sent.append((int(words[0]), words[3], int(words[4])))
            elif len(words) == 4 and words[1] == "get":
                self.requests.append((int(words[0]), int(words[2]), words[3]))
            elif len(words) == 4 and words[1] == "connect":
                self.connections.append((int(words[0]), int(words[2]), int(words[3])))

    def bytes_by_variant(self, begin, until, prefix="/tv/"):
        """Bytes sent of the station's paths between two times, by variant (the path's second part)."""
        self.update()
        out = {}
        for t, path, size in self.sent:
            if begin <= t <= until and path.startswith(prefix):
                parts = path.split("/")
                variant = parts[2] if len(parts) > 3 else "master"
                out[variant] = out.get(variant, 0) + size
        return out

    def counts(self, begin, until):
        """Connections and requests between two times."""
        self.update()
        return (sum(1 for t, *_ in self.connections if begin <= t <= until),
                sum(1 for t, *_ in self.requests if begin <= t <= until))


def curl_times(url, seconds=30):
    """curl's view of one fetch (of an endless stream: of its first seconds): connect, TLS done, first byte,
    total (ms), and its speed (Mbit/s)."""
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", str(seconds), "-w",
                          "%{time_connect} %{time_appconnect} %{time_starttransfer} %{time_total} %{speed_download}",
                          url], stdout=subprocess.PIPE, text=True).stdout.split()
    if len(out) != 5 or float(out[2]) == 0:  # nothing came
        return None
    return {"connect": float(out[0]) * 1e3, "tls": float(out[1]) * 1e3, "first_byte": float(out[2]) * 1e3,
            "total": float(out[3]) * 1e3, "mbit": float(out[4]) * 8 / 1e6}


def first_audio_byte(port, path, seconds=5.0):
    """Milliseconds from connecting to an Icecast mount to the first byte of sound after its response headers, or
    None: Icecast holds a new listener's headers, and then its burst, for a while of its own."""
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=seconds) as connection:
            connection.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
            received = b""
            while time.monotonic() - started < seconds and len(received) < 65536:
                chunk = connection.recv(4096)
                if not chunk:
                    return None
                received += chunk
                end = received.find(b"\r\n\r\n")
                if end >= 0 and len(received) > end + 4:
                    return (time.monotonic() - started) * 1e3
    except OSError:
        return None
    return None


class NetBench(bench.Bench):
    def __init__(self, args):
        super().__init__(args)
        self.rtts = RTTS
        self.window_seconds = 15 if args.quick else 30
        self.media = None
        self.server_log = None
        self.shaper = None
        self.net = {}

    # The stations.

    def start_icecast(self):
        """Debian's Icecast on 127.0.0.1, two MP3 mounts (440 and 880 Hz) fed by ffmpeg at their rate."""
        directory = os.path.join(os.environ["ORVANE_RIG_DIR"], "icecast")
        os.makedirs(directory, exist_ok=True)
        shutil.chown(directory, user="nobody")
        config = os.path.join(directory, "icecast.xml")
        with open(config, "w") as f:
            f.write("""<icecast>
  <limits><clients>64</clients><sources>4</sources><burst-on-connect>1</burst-on-connect></limits>
  <authentication><source-password>bench</source-password><admin-user>admin</admin-user>
    <admin-password>bench-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>%d</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><logdir>%s</logdir><webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>
</icecast>
""" % (ICECAST_UPSTREAM, directory))
        start(["icecast2", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for hz in (440, 880):
            start(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-stream_loop", "-1",
                   "-i", os.path.join(self.media, "tone%d.mp3" % hz), "-c", "copy", "-f", "mp3",
                   "-content_type", "audio/mpeg",
                   "icecast://source:bench@127.0.0.1:%d/tone%d.mp3" % (ICECAST_UPSTREAM, hz)],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        for hz in (440, 880):
            while True:
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d/tone%d.mp3" % (ICECAST_UPSTREAM, hz),
                                                timeout=5) as reply:
                        if reply.read(1024):
                            break
                except OSError:
                    pass
                if time.monotonic() > deadline:
                    raise RuntimeError("Icecast did not start its mounts")
                time.sleep(0.2)

    def start_stations(self):
        tls = os.environ.get("ORVANE_TEST_TLS_DIR")
        if not tls:
            raise RuntimeError("not run under tests/rig/test-ca.sh")
        path = os.path.join(os.environ["ORVANE_RIG_DIR"], "netservers.log")
        open(path, "w").close()
        self.server_log = ServerLog(path)
        proc = start([sys.executable, os.path.join(HERE, "netservers.py"), "--media", self.media,
                      "--cert", os.path.join(tls, "server.pem"), "--key", os.path.join(tls, "server.key"),
                      "--log", path, "--stream-base", "https://127.0.0.1:%d" % STATIONS_PORT],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        words = proc.stdout.readline().split()
        if len(words) != 3 or words[0] != "ports":
            raise RuntimeError("the stations did not start")
        self.upstream = {STATIONS_PORT: int(words[1]), ENDPOINT_PORT: int(words[2]), ICECAST_PORT: ICECAST_UPSTREAM}

    def shape(self, rtt):
        """The shaper at this round trip, in front of every station (the last one ended)."""
        if self.shaper:
            end(self.shaper)
        self.shaper = start([sys.executable, os.path.join(HERE, "shaper.py"), "--rtt", str(rtt)] +
                            ["%d:%d" % pair for pair in self.upstream.items()],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.shaper.stdout.readline().strip() != "ready":
            raise RuntimeError("the shaper did not start")

    def kinds(self):
        """(label, location for Orvane, location for the others)."""
        radio = "https://127.0.0.1:%d/radio/master.m3u8" % STATIONS_PORT
        return [("Icecast MP3", "http://127.0.0.1:%d/tone440.mp3" % ICECAST_PORT, None),
                ("HLS radio", radio, None),
                ("HLS TV", "https://127.0.0.1:%d/tv/master.m3u8" % STATIONS_PORT, None),
                # A broadcaster's endpoint: Orvane asks it; the others are given the address it answers.
                ("HLS endpoint", "https://sminiplay.imbc.com:%d/mbc/aacplay.ashx?agent=webapp&channel=mfm"
                 % ENDPOINT_PORT, radio)]

    def floors(self, rtt):
        """The least each kind can take: its protocol's round trips and the first segment of the variant it
        should play at the shaped bandwidth (ms)."""
        transfer = lambda size: size * 8 / BANDWIDTH * 1e3
        radio = 5 * rtt + transfer(segment_bytes(self.media, "radio", "a0"))  # TCP, TLS, master, variant, segment
        return {"Icecast MP3": 2 * rtt + transfer(418),  # TCP, the request and one MP3 frame
                "HLS radio": radio,
                "HLS TV": 5 * rtt + transfer(segment_bytes(self.media, "tv", "v0")),
                "HLS endpoint": 3 * rtt + radio}  # the endpoint's host: TCP, TLS, its answer

    # The players.

    def launch_command(self, name, kind, url):
        audio = kind in AUDIO_KINDS
        if name == "mpv":
            return self.mpv_command(url, *["--" + o for o in bench.VIDEO_WINDOW])
        if name == "ffplay":
            return (["ffplay", "-hide_banner", "-loglevel", "quiet", "-autoexit", "-x", "249", "-y", "198"] +
                    (["-nodisp"] if audio else []) + [url])
        return self.cvlc_command(url)

    def launch_baselines(self, local_file, count=3):
        """Each launched player's launch to the first sound of a local file (ms): what is taken off its
        figures."""
        out = {}
        for name in LAUNCHED:
            self.first_sound_launched(self.launch_command(name, "Icecast MP3", local_file))  # page cache
            values = []
            for _ in range(count):
                started, onset = self.first_sound_launched(self.launch_command(name, "Icecast MP3", local_file))
                if onset:
                    values.append((onset - started) / 1e6)
            out[name] = summary(values)
        return out

    # The measures.

    def shaper_check(self):
        """curl through the shaper: connect, TLS, first byte and speed, against what the settings say."""
        log("shaper check")
        small = "https://127.0.0.1:%d/tv/master.m3u8"
        large = "https://127.0.0.1:%d/tv/v2/seg-1.ts"
        # Icecast's own time to its first byte counts in the MP3 station's first sound but not in its floor.
        icecast = "http://127.0.0.1:%d/tone440.mp3"
        check = {"direct": {"small": curl_times(small % self.upstream[STATIONS_PORT]),
                            "large": curl_times(large % self.upstream[STATIONS_PORT]),
                            "icecast": curl_times(icecast % ICECAST_UPSTREAM, 3),
                            "icecast_audio": first_audio_byte(ICECAST_UPSTREAM, "/tone440.mp3")}}
        for rtt in (0,) + self.rtts:
            self.shape(rtt)
            check[str(rtt)] = {"small": curl_times(small % STATIONS_PORT), "large": curl_times(large % STATIONS_PORT),
                               "icecast": curl_times(icecast % ICECAST_PORT, 3),
                               "icecast_audio": first_audio_byte(ICECAST_PORT, "/tone440.mp3")}
        check["large_bytes"] = os.path.getsize(os.path.join(self.media, "tv", "v2", "seg-1.ts"))
        self.net["check"] = check

    def first_sound(self, rtt, local_file, ours, bare):
        log("first sound at %d ms" % rtt)
        self.shape(rtt)
        kinds = self.kinds()
        baselines = self.launch_baselines(local_file)
        samples = {label: {name: [] for name in PLAYERS} for label, _, _ in kinds}
        exchanges = {label: {name: [] for name in PLAYERS} for label, _, _ in kinds if label not in ("Icecast MP3",)}
        tv_bytes = {name: [] for name in PLAYERS}
        failed = set()
        for _ in range(self.runs):
            for label, url, peer_url in kinds:
                for name in PLAYERS:
                    if (label, name) in failed:
                        continue
                    location = url if name == "Orvane" else peer_url or url
                    if name in ("Orvane", "libmpv"):
                        player = ours if name == "Orvane" else bare
                        begin, onset = self.first_sound_driven(player, location, ATTEMPT_SECONDS)
                        player.stop()
                        taken = (onset - begin) / 1e6 if onset else None
                    else:
                        begin, onset = self.first_sound_launched(self.launch_command(name, label, location),
                                                                 ATTEMPT_SECONDS)
                        base = baselines[name]
                        taken = (onset - begin) / 1e6 - base["median"] if onset and base else None
                    log("  %s, %s: %s" % (label, name, "nothing heard" if taken is None else "%.0f ms" % taken))
                    if taken is None:
                        failed.add((label, name))
                        continue
                    samples[label][name].append(taken)
                    if label in exchanges:
                        exchanges[label][name].append(self.server_log.counts(begin, onset))
                    if label == "HLS TV":
                        tv_bytes[name].append(self.server_log.bytes_by_variant(begin, onset))
        self.net["ttfs"][str(rtt)] = {label: {name: (None if (label, name) in failed else summary(values))
                                              for name, values in row.items()} for label, row in samples.items()}
        # Connections and requests before first sound, the median run's (the log has no Icecast).
        self.net["exchanges"][str(rtt)] = {
            label: {name: sorted(values)[len(values) // 2] if values else None for name, values in row.items()}
            for label, row in exchanges.items()}
        self.net["floor"][str(rtt)] = self.floors(rtt)
        self.net["baselines"][str(rtt)] = baselines
        return tv_bytes

    def tv_window(self, tv_bytes):
        """The TV station in the 249 x 198 window at 150 ms: bytes before first sound (from the first-sound
        runs) and in the first seconds of playing, by variant."""
        log("TV bytes, %d s windows" % self.window_seconds)
        self.shape(150)
        url = "https://127.0.0.1:%d/tv/master.m3u8" % STATIONS_PORT
        hold = int(self.window_seconds * 1e9)
        table = {}
        for name in PLAYERS:
            if name in ("Orvane", "libmpv"):
                player = self.ours() if name == "Orvane" else self.bare(*bench.VIDEO_WINDOW)
                begin, onset = self.first_sound_driven(player, url, ATTEMPT_SECONDS)
                if onset:
                    time.sleep(max(0.0, (begin + hold - now_ns()) / 1e9))
                player.stop()
                player.quit()
            else:
                begin, onset = self.first_sound_launched(self.launch_command(name, "HLS TV", url), ATTEMPT_SECONDS,
                                                         hold)
            before = tv_bytes.get(name) or []
            table[name] = {"before": summary([sum(b.values()) for b in before]),
                           "before_variants": sorted({v for b in before for v in b}),
                           "window": self.server_log.bytes_by_variant(begin, begin + hold) if onset else None}
        self.net["tv_bytes"] = table

    def switch(self):
        log("station switch at 150 ms")
        self.shape(150)
        table, cuts = self.switch_times("http://127.0.0.1:%d/tone440.mp3" % ICECAST_PORT,
                                        "http://127.0.0.1:%d/tone880.mp3" % ICECAST_PORT, ATTEMPT_SECONDS)
        first = self.net["ttfs"].get("150", {}).get("Icecast MP3", {})
        self.net["switch"] = {"switch": table, "cut": cuts, "first": {n: first.get(n) for n in table}}

    def run(self):
        started = time.monotonic()
        self.net.update(date=datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), quick=self.args.quick,
                        runs=self.runs, rtts=list(self.rtts), window_seconds=self.window_seconds,
                        bandwidth=BANDWIDTH, machine=bench.machine(), ttfs={}, floor={}, baselines={}, exchanges={})
        self.media = make_media(self.args.cache)
        self.net["segment_bytes"] = {"%s/%s" % (s, v): segment_bytes(self.media, s, v)
                                     for s, names in (("tv", [v[0] for v in TV_VARIANTS]),
                                                      ("radio", [v[0] for v in RADIO_VARIANTS]))
                                     for v in names}
        self.listener = bench.Listener(self.bench_bin)
        local_file = self.prepare_cvlc()  # first: it opens the rig's directory to nobody, whom Icecast runs as
        self.start_icecast()
        self.start_stations()
        self.shaper_check()
        # One driver and one libmpv for every round trip, warmed once: caches and first-use initialisation.
        ours, bare = self.ours(), self.bare(*bench.VIDEO_WINDOW)
        self.shape(self.rtts[0])
        for _, url, peer_url in self.kinds():
            for player, location in ((ours, url), (bare, peer_url or url)):
                self.first_sound_driven(player, location, ATTEMPT_SECONDS)
                player.stop()
        tv_bytes = {}
        for rtt in self.rtts:
            measured = self.first_sound(rtt, local_file, ours, bare)
            if rtt == 150:
                tv_bytes = measured
        ours.quit()
        bare.quit()
        self.tv_window(tv_bytes)
        self.switch()
        self.net.update(duration=time.monotonic() - started, loads=self.loads, notes=self.notes)
        return {"network": self.net}


if __name__ == "__main__":
    bench.main(NetBench, "netresults.json", __doc__)
