"""A broadcaster's endpoints and their HLS stream over TLS on 127.0.0.1, for the endpoint tests.

    endpointserver.py --cert PEM --key PEM [--expire SECONDS]

Prints the port it listens on, then one line per request: "GET /path referer=VALUE peer=PORT", PORT being the
client's, so requests made over one connection can be told. Runs until stdin closes
(the test that started it ends). The addresses the answers name are on this server, with a token that the HLS
routes check; tokens from /expiring last --expire seconds, after which playlist and segments answer 403.

    /kbs/channel_code/N           KBS's JSON: channel_item[0].service_url
    /mbc/aacplay.ashx?...         MBC radio's plain text
    /mbctv/OnAirURLUtil?...       MBC TV's JSON (MediaInfo.MediaURL); the endpoint, the playlist and the
                                  segments answer 403 without Referer: https://onair.imbc.com/
    /sbs/livestream/...           SBS's plain text, with a line end
    /refuse                       403 with a JSON message
    /nostream                     JSON naming no stream
    /passwd                       plain text naming file:///etc/passwd
    /expiring                     plain text naming an address whose token expires
    /twostep                      plain text naming /mbc/aacplay.ashx (an answer naming an answer)
    /self                         plain text naming itself
    /hls/TOKEN/live.m3u8, /hls/TOKEN/seg-N.ts   live HLS (a sliding window over generated segments)
"""
import argparse
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import streamroutes

SEGMENTS = 10
SEGMENT_SECONDS = 2
WINDOW = 3
MBC_REFERER = "https://onair.imbc.com/"
MAX_TOKENS = 1000

started = time.monotonic()
tokens = {}  # token -> (expires at or None, referer required)
tokens_lock = threading.Lock()
out_lock = threading.Lock()


def issue(lifetime=None, referer=None):
    with tokens_lock:
        if len(tokens) >= MAX_TOKENS:
            tokens.clear()
        token = "t%d" % (len(tokens) + 1)
        tokens[token] = (time.monotonic() + lifetime if lifetime else None, referer)
    return token


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send_body(self, code, content_type, body):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(data)

    def base(self):
        return "https://127.0.0.1:%d" % self.server.server_address[1]

    def stream(self, lifetime=None, referer=None):
        return "%s/hls/%s/live.m3u8" % (self.base(), issue(lifetime, referer))

    def do_GET(self):
        referer = self.headers.get("Referer", "")
        with out_lock:
            print("GET %s referer=%s peer=%d" % (self.path, referer, self.client_address[1]), flush=True)
        path = self.path.split("?", 1)[0]
        if path.startswith("/kbs/channel_code/"):
            self.send_body(200, "application/json", json.dumps(
                {"channel_item": [{"service_url": self.stream()}, {"service_url": self.base() + "/visible.m3u8"}]}))
        elif path == "/mbc/aacplay.ashx":
            self.send_body(200, "text/plain", self.stream())
        elif path == "/mbctv/OnAirURLUtil":
            if referer != MBC_REFERER:
                self.send_body(403, "text/plain", "Referer required")
            else:
                self.send_body(200, "application/json",
                               json.dumps({"MediaInfo": {"MediaURL": self.stream(referer=MBC_REFERER)}}))
        elif path.startswith("/sbs/livestream/"):
            self.send_body(200, "text/plain;charset=UTF-8", self.stream() + "\r\n")
        elif path == "/refuse":
            self.send_body(403, "application/json", json.dumps({"code": 403, "message": "Not available in your region"}))
        elif path == "/nostream":
            self.send_body(200, "application/json", json.dumps({"channel_item": [], "result": "off air"}))
        elif path == "/passwd":
            self.send_body(200, "text/plain", "file:///etc/passwd")
        elif path == "/expiring":
            self.send_body(200, "text/plain", self.stream(lifetime=self.server.expire))
        elif path == "/twostep":
            self.send_body(200, "text/plain", self.base() + "/mbc/aacplay.ashx?channel=mfm")
        elif path == "/self":
            self.send_body(200, "text/plain", self.base() + self.path)
        elif path.startswith("/hls/"):
            self.hls(path.split("/")[2:], referer)
        else:
            self.send_body(404, "text/plain", "not found")

    def hls(self, parts, referer):
        with tokens_lock:
            grant = tokens.get(parts[0]) if len(parts) == 2 else None
        if grant is None or (grant[0] is not None and time.monotonic() > grant[0]):
            self.send_body(403, "text/plain", "token expired")
            return
        if grant[1] is not None and referer != grant[1]:
            self.send_body(403, "text/plain", "Referer required")
            return
        if parts[1] == "live.m3u8":
            self.send_body(200, "application/vnd.apple.mpegurl",
                           streamroutes.live_hls_playlist(started, SEGMENTS, SEGMENT_SECONDS, WINDOW))
            return
        name = parts[1]
        if name.startswith("seg-") and name.endswith(".ts") and name[4:-3].isdigit() and int(name[4:-3]) < SEGMENTS:
            with open(os.path.join(self.server.media, "seg-%d.ts" % int(name[4:-3])), "rb") as f:
                self.send_body(200, "video/mp2t", f.read())
            return
        self.send_body(404, "text/plain", "no such segment")


def render_segments(directory):
    seconds = SEGMENTS * SEGMENT_SECONDS
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=660:sample_rate=44100:d=%d" % seconds, "-c:a", "aac", "-b:a", "64k",
                    "-f", "hls", "-hls_time", str(SEGMENT_SECONDS), "-hls_list_size", "0",
                    "-hls_segment_filename", os.path.join(directory, "seg-%d.ts"),
                    os.path.join(directory, "index.m3u8")], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--expire", type=float, default=6.0)
    args = parser.parse_args()

    media = tempfile.mkdtemp(prefix="orvane-endpoints.")
    try:
        render_segments(media)
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.media = media
        server.expire = args.expire
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(server.server_address[1], flush=True)
        sys.stdin.read()
    finally:
        shutil.rmtree(media, ignore_errors=True)


if __name__ == "__main__":
    main()
