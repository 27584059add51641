#!/usr/bin/python3
"""Starts an installed Orvane, plays one of its built-in stations from the rig's stream server, and closes it.

    play_installed.py PROGRAM CATALOGUE VERSION

Runs inside tests/rig/rig.sh. The program's stations point at hosts on the internet, so it runs in private
network and mount namespaces where the station's host name resolves to 127.0.0.1 and nothing else resolves at
all. A relay there answers the station's address with a redirect to an HLS stream that it fetches from the rig's
stream server outside. Passes when the main window appears, a double-click on the station in the Control window
brings sound to the rig's sink from that stream, and the Close item ends the program with exit status 0.
"""
import ctypes
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)

# Where the TV list's first row sits in the Control window (tab widget at 8, 11, then the tab bar and the list's
# frame), and the rows' fixed height.
LIST_LEFT, LIST_TOP, ROW_HEIGHT = 20, 36, 16
VISIBLE_ROWS = 14
# The stream the station's address is sent to, on the rig's stream server.
STREAM_PATH = "/hls/live.m3u8"
MAX_HEAD = 16 * 1024
MAX_RELAYS = 32
SOUND_LEVEL = 0.01


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def pick_station(catalogue):
    """The first TV line whose location names a host over plain HTTP, with its row."""
    with open(catalogue, encoding="utf-8") as f:
        for row, line in enumerate(f.read().splitlines()):
            name, _, location = line.partition("=")
            parts = urllib.parse.urlsplit(location)
            host = parts.hostname or ""
            if parts.scheme == "http" and host and not host.replace(".", "").isdigit():
                check(row < VISIBLE_ROWS, "the first such station, %s, is not visible without scrolling" % name)
                return name, row, host, parts.port or 80
    raise Failure("no TV station with an http:// host name in %s" % catalogue)


def run(argv, timeout=10):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, check=False)


def setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")


def enter_private_namespaces(work, host):
    """Own network (loopback only) and mounts; the station's host resolves to 127.0.0.1, all else fails."""
    if _libc.unshare(CLONE_NEWNS | CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
    # Mounts made from here on must not reach the machine's own mount table.
    for argv in (["mount", "--make-rprivate", "/"], ["ip", "link", "set", "lo", "up"]):
        result = run(argv)
        check(result.returncode == 0, "%s: %s" % (" ".join(argv), result.stderr.decode(errors="replace")))
    files = {"hosts": "127.0.0.1 localhost\n127.0.0.1 %s\n" % host, "resolv.conf": "nameserver 127.0.0.1\n"}
    for name, text in files.items():
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        result = run(["mount", "--bind", path, "/etc/" + name])
        check(result.returncode == 0, "binding /etc/%s: %s" % (name, result.stderr.decode(errors="replace")))


class Relay:
    """The station's server inside the private network: a redirect to the stream, then relayed bytes."""

    def __init__(self, port, upstream_port, outer_net, inner_net):
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(0.2)
        self.upstream_port = upstream_port
        self.outer_net = outer_net
        self.inner_net = inner_net
        self.slots = threading.BoundedSemaphore(MAX_RELAYS)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.listener.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            if not self.slots.acquire(blocking=False):
                client.close()
                continue
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _upstream(self):
        # A socket belongs to the network namespace it was made in: make this one outside, where the rig is.
        setns(self.outer_net)
        try:
            return socket.create_connection(("127.0.0.1", self.upstream_port), timeout=5)
        finally:
            setns(self.inner_net)

    def _serve(self, client):
        try:
            client.settimeout(5)
            head = b""
            while b"\r\n" not in head and len(head) < MAX_HEAD:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            target = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b""
            if not target.startswith(b"/hls/"):
                client.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                               % STREAM_PATH.encode())
                return
            with self._upstream() as server:
                server.sendall(head)
                self._pipe(client, server)
        except OSError:
            pass
        finally:
            client.close()
            self.slots.release()

    def _pipe(self, client, server):
        peers = {client: server, server: client}
        while not self.stopping.is_set():
            readable, _, _ = select.select(list(peers), [], [], 0.2)
            for sock in readable:
                data = sock.recv(65536)
                if not data:
                    return
                peers[sock].sendall(data)


def xdotool(*args, timeout=10):
    result = run(["xdotool", *args], timeout=timeout + 5)
    check(result.returncode == 0, "xdotool %s: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result.stdout.decode().split()


def wait_window(title, seconds=20):
    # Polled rather than `search --sync`: xdotool gives up on the BadWindow error it gets when any window (a
    # popup menu closing, say) disappears while it walks the tree.
    deadline = time.monotonic() + seconds
    while True:
        result = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title])
        found = result.stdout.decode().split() if result.returncode == 0 else []
        if found:
            return found[0]
        check(time.monotonic() < deadline, "no window named %r within %d s: %s"
              % (title, seconds, result.stderr.decode(errors="replace").strip()))
        time.sleep(0.1)


def sink_level(seconds):
    """RMS of the rig's sink over that long, 0..1."""
    rate = 8000
    recorder = subprocess.Popen(["parec", "--device=" + os.environ["ORVANE_SINK_MONITOR"], "--format=s16le",
                                 "--channels=1", "--rate=%d" % rate, "--raw"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
    data = b""
    wanted = int(rate * seconds) * 2
    deadline = time.monotonic() + seconds + 5
    while len(data) < wanted and time.monotonic() < deadline:
        readable, _, _ = select.select([recorder.stdout], [], [], 0.2)
        if readable:
            chunk = os.read(recorder.stdout.fileno(), wanted - len(data))
            if not chunk:
                break
            data += chunk
    recorder.terminate()
    recorder.wait(5)
    samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
    if not samples:
        return -1.0
    return (sum(s * s for s in samples) / len(samples)) ** 0.5 / 32768


def requests_since(offset):
    with open(os.environ["ORVANE_HTTP_LOG"], errors="replace") as f:
        f.seek(offset)
        return f.read().splitlines()


def play(program, station, title):
    name, row, host, port = station
    log_offset = os.path.getsize(os.environ["ORVANE_HTTP_LOG"])
    process = subprocess.Popen([program], stdin=subprocess.DEVNULL)
    try:
        window = wait_window(title)
        # The popup menu over the video surface, then its first item: Control.
        xdotool("mousemove", "--window", window, "120", "100", "click", "3")
        time.sleep(0.5)
        xdotool("key", "Down", "Return")
        control = wait_window("Control")
        y = LIST_TOP + row * ROW_HEIGHT + ROW_HEIGHT // 2
        xdotool("mousemove", "--window", control, str(LIST_LEFT), str(y), "click", "--repeat", "2", "--delay", "80",
                "1")
        deadline = time.monotonic() + 30
        level = 0.0
        while level < SOUND_LEVEL and time.monotonic() < deadline and process.poll() is None:
            level = sink_level(0.5)
        segments = [line for line in requests_since(log_offset) if line.startswith("GET /hls/seg-")]
        check(level >= SOUND_LEVEL, "no sound within 30 s of the double-click on %s (level %.4f); requests: %s"
              % (name, level, requests_since(log_offset)[-5:]))
        check(segments, "the sound did not come from the station's stream: no segment was fetched")
        print("play: %s (%s:%d) plays, level %.3f, %d segments fetched" % (name, host, port, level, len(segments)))

        # The popup menu's last item: Close.
        xdotool("mousemove", "--window", window, "120", "100", "click", "3")
        time.sleep(0.5)
        xdotool("key", "Up", "Return")
        status = process.wait(15)
        check(status == 0, "the Close item ended the program with exit status %s" % status)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(5)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: play_installed.py PROGRAM CATALOGUE VERSION\n")
        return 2
    program, catalogue, version = argv
    station = pick_station(catalogue)
    outer_net = os.open("/proc/self/ns/net", os.O_RDONLY)
    with tempfile.TemporaryDirectory(prefix="orvane-play.") as work:
        enter_private_namespaces(work, station[2])
        inner_net = os.open("/proc/self/ns/net", os.O_RDONLY)
        relay = Relay(station[3], int(os.environ["ORVANE_HTTP_PORT"]), outer_net, inner_net)
        try:
            play(program, station, "Orvane " + version)
        finally:
            relay.stop()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (Failure, OSError, subprocess.SubprocessError) as error:
        sys.stderr.write("play: %s\n" % error)
        sys.exit(1)
