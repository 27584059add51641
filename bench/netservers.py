#!/usr/bin/python3
"""The network benchmark's stations over TLS on 127.0.0.1, with a log of every byte they send.

    netservers.py --media DIR --cert PEM --key PEM --log FILE --stream-base URL

Serves two ports and prints them ("ports STATIONS ENDPOINT"), then runs until stdin closes.

  STATIONS:  /tv/master.m3u8          three variants, /tv/vN/live.m3u8 and /tv/vN/seg-K.ts
             /radio/master.m3u8       two audio-only variants, /radio/aN/...
  ENDPOINT:  /mbc/aacplay.ashx?...    a broadcaster's plain-text answer: STREAM-BASE/radio/master.m3u8

The media playlists are live: a sliding window over DIR's segments, which repeat (with a discontinuity) once
their end is passed. The log has a line per event, times on CLOCK_MONOTONIC in nanoseconds:
  NS connect PORT CONN        a connection accepted
  NS get CONN PATH            a request
  NS sent CONN PATH BYTES     bytes written for that request
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WINDOW = 5
CHUNK = 16 * 1024

log_lock = threading.Lock()
log_file = None
connections = [0]


def record(text):
    with log_lock:
        log_file.write("%d %s\n" % (time.monotonic_ns(), text))
        log_file.flush()


class Station:
    """One station's master playlist and variants, from DIR/NAME/index.json made by netbench.py."""

    def __init__(self, media, name):
        self.dir = os.path.join(media, name)
        with open(os.path.join(self.dir, "index.json")) as f:
            index = json.load(f)
        self.segment_seconds = index["segment_seconds"]
        self.variants = index["variants"]  # [{"name", "bandwidth", "resolution"?, "codecs", "segments"}]
        self.started = time.monotonic() - WINDOW * self.segment_seconds

    def master(self):
        lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
        for v in self.variants:
            attributes = "BANDWIDTH=%d,CODECS=\"%s\"" % (v["bandwidth"], v["codecs"])
            if v.get("resolution"):
                attributes += ",RESOLUTION=" + v["resolution"]
            lines += ["#EXT-X-STREAM-INF:" + attributes, v["name"] + "/live.m3u8"]
        return "\n".join(lines) + "\n"

    def media(self, variant):
        count = len(variant["segments"])
        newest = int((time.monotonic() - self.started) / self.segment_seconds)
        first = newest - WINDOW + 1
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % self.segment_seconds,
                 "#EXT-X-MEDIA-SEQUENCE:%d" % first,
                 "#EXT-X-DISCONTINUITY-SEQUENCE:%d" % ((first - 1) // count if first > 0 else 0)]
        for k in range(first, newest + 1):
            if k > 0 and k % count == 0:
                lines.append("#EXT-X-DISCONTINUITY")
            lines += ["#EXTINF:%.3f," % variant["segments"][k % count], "seg-%d.ts" % k]
        return "\n".join(lines) + "\n"

    def segment_path(self, variant, k):
        return os.path.join(self.dir, variant["name"], "seg-%d.ts" % (k % len(variant["segments"])))

    def variant(self, name):
        return next((v for v in self.variants if v["name"] == name), None)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    stations = {}
    stream_base = ""
    context = None
    # Every read of a client has a deadline, and a connection idle this long is closed. Short, so that a player's
    # next run meets no connection kept from its last (its other runs are at least as far apart): each first sound
    # is timed from a cold start, as a launched player's always is. A live playlist is reloaded well within it.
    timeout = 5
    disable_nagle_algorithm = True  # headers and body go out at once, not a delayed ACK apart

    def setup(self):
        # The handshake on the handler's thread: the round trips of one client must not hold up the others.
        self.request.settimeout(self.timeout)
        self.request = self.context.wrap_socket(self.request, server_side=True)
        super().setup()
        with log_lock:
            connections[0] += 1
            self.conn = connections[0]
        record("connect %d %d" % (self.server.server_address[1], self.conn))

    def log_message(self, format, *args):
        pass

    def send(self, content_type, body=None, path=None):
        size = len(body) if body is not None else os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if body is not None:
            self.wfile.write(body)
            record("sent %d %s %d" % (self.conn, self.path, len(body)))
            return
        with open(path, "rb") as f:
            while True:
                data = f.read(CHUNK)
                if not data:
                    break
                self.wfile.write(data)
                record("sent %d %s %d" % (self.conn, self.path, len(data)))

    def do_GET(self):
        record("get %d %s" % (self.conn, self.path))
        path = self.path.split("?", 1)[0]
        parts = path.strip("/").split("/")
        try:
            if path == "/mbc/aacplay.ashx" and self.server.serves_endpoint:
                self.send("text/plain", (self.stream_base + "/radio/master.m3u8").encode())
            elif not self.server.serves_endpoint and parts[0] in self.stations:
                self.station(self.stations[parts[0]], parts[1:])
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def station(self, station, parts):
        if parts == ["master.m3u8"]:
            return self.send("application/vnd.apple.mpegurl", station.master().encode())
        variant = station.variant(parts[0]) if len(parts) == 2 else None
        if variant and parts[1] == "live.m3u8":
            return self.send("application/vnd.apple.mpegurl", station.media(variant).encode())
        if variant and parts[1].startswith("seg-") and parts[1].endswith(".ts") and parts[1][4:-3].isdigit():
            return self.send("video/mp2t", path=station.segment_path(variant, int(parts[1][4:-3])))
        self.send_error(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up, or fails its handshake, is no news


def serve(endpoint):
    server = Server(("127.0.0.1", 0), Handler)
    server.serves_endpoint = endpoint
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return server.server_address[1]


def main():
    global log_file
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--stream-base", required=True, help="the stations' address as the endpoint names it")
    args = parser.parse_args()
    log_file = open(args.log, "a")
    Handler.stations = {name: Station(args.media, name) for name in ("tv", "radio")}
    Handler.stream_base = args.stream_base
    Handler.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    Handler.context.load_cert_chain(args.cert, args.key)
    print("ports %d %d" % (serve(False), serve(True)), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
