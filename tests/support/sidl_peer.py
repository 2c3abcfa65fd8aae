"""A loopback SIDL server for the channel's tests: prints its port first, then answers by the first
path segment of each request (its scenario). Every request is recorded; GET /__requests returns the
records as text: "R method path", then "H name: value" lines, then "B" and the body in hex and GET /__reset forgets them.

The scenario "services" answers as the services processor does: ping (2), download (0, N, 65536) and
upload (1, N, 65536, N bytes). Its later path segments set options: "delay=S" waits S seconds before
every answer, "delay=S@K" only before the K-th exchange; "servertime=MS" is the time it reports;
"fail=K.L" answers exchanges K and L (counted from the last reset) without their data. Its records
carry "S kind N zeros nonzero trigger" (the decoded request) and no body.

The scenario "dribble" answers three packets of 40,000, 40,000 and 30,000 bytes (data "a", "b", "c"
repeated): the first 98,304 bytes (three of the client's 32 KiB read blocks: two packets and the
start of the third), then, after GET /__go, the rest.
"""
import http.server
import struct
import sys
import threading
import time
import zlib


def packet(data, sequence=0, compressed=False, u=None, fmt=1):
    u = len(data) if u is None else u
    control = struct.pack("<iiII", fmt, sequence, 1 if compressed else 0, u)
    return struct.pack(">II", len(control), len(data)) + control + data


def error_packet(stream, length=None):
    length = len(stream) if length is None else length
    control = struct.pack("<iiIII", 1, -1, 0, 0, length) + stream
    return struct.pack(">II", len(control), 0) + control


KNOWN_ERROR = bytes(
        [0, 0, 0, 0x1D, 0, 0x14, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0x4B, 0, 0, 0, 0, 1, 0x78])


def ping_answer():
    return packet(struct.pack("<i", 0) + b"\x01" * 8)


def request_stream(body):
    """The data of a request's packets joined, and the compression trigger of the first."""
    out, at, trigger = b"", 0, None
    while at + 8 <= len(body):
        c, d = struct.unpack(">II", body[at:at + 8])
        name_length = struct.unpack("<I", body[at + 32:at + 36])[0]
        if trigger is None:
            trigger = struct.unpack("<I", body[at + 40 + name_length:at + 44 + name_length])[0]
        compressed = struct.unpack("<I", body[at + 16:at + 20])[0]
        data = body[at + 8 + c:at + 8 + c + d]
        out += zlib.decompress(data) if compressed else data
        at += 8 + c + d
    return out, trigger


def split_packets(data, size=1 << 20):
    return b"".join(packet(data[i:i + size], sequence=n) for n, i in enumerate(range(0, max(len(data), 1), size)))


class Gate:
    go = threading.Event()


DRIBBLE_PACKETS = [packet(b"a" * 39976), packet(b"b" * 39976), packet(b"c" * 29976)]


class Services:
    lock = threading.Lock()
    exchanges = 0


def services_answer(options, body):
    """(status, headers, answer, summary) of the services processor."""
    with Services.lock:
        Services.exchanges += 1
        exchange = Services.exchanges
    delay, server_time, failing = 0.0, 0.0, set()
    for option in options:
        key, _, value = option.partition("=")
        if key == "delay":
            seconds, _, only = value.partition("@")
            if not only or int(only) == exchange:
                delay = float(seconds)
        elif key == "servertime":
            server_time = float(value)
        elif key == "fail":
            failing = {int(k) for k in value.split(".") if k}
    stream, trigger = request_stream(body)
    kind = struct.unpack("<i", stream[:4])[0] if len(stream) >= 4 else -1
    count = struct.unpack("<i", stream[4:8])[0] if len(stream) >= 8 else 0
    rest = stream[12:] if kind == 1 else b""
    zeros = rest.count(0)
    summary = "%d %d %d %d %s" % (kind, count, zeros, len(rest) - zeros, trigger)
    if delay:
        time.sleep(delay)
    sidl = [("X-SIDL", "1")]
    head = struct.pack("<i", 0)
    if exchange in failing:
        return 200, sidl, packet(head), summary
    if kind == 2:
        return 200, sidl, packet(head + b"\x01" * 8), summary
    if kind == 0:
        return 200, sidl, split_packets(head + b"\x5a" * count + struct.pack("<d", server_time)), summary
    if kind == 1:
        return 200, sidl, packet(head + struct.pack("<d", server_time)), summary
    return 404, [], b"", summary


def scenario_answer(scenario, request_path):
    """(status, extra headers, body) of a scenario."""
    sidl = [("X-SIDL", "1")]
    if scenario == "int2":
        return 200, sidl, packet(struct.pack("<i", 2))
    if scenario == "split":
        return 200, sidl, packet(b"\x01\x02\x03") + packet(b"") + packet(b"\x04\x05\x06\x07\x08")
    if scenario == "zlib":
        data = b"".join(struct.pack("<i", i) for i in range(2000))
        return 200, sidl, packet(zlib.compress(data), compressed=True, u=len(data))
    if scenario == "error":
        return 200, sidl, error_packet(KNOWN_ERROR)
    if scenario == "bad31":
        stream = bytearray(KNOWN_ERROR) + b"\x00"
        stream[3] = 31
        return 200, sidl, error_packet(bytes(stream))
    if scenario == "hostile-u":
        return 200, sidl, packet(b"\x78\x9c\x03\x00\x00\x00\x00\x01", compressed=True, u=0xFFFFFFFF)
    if scenario == "hostile-big":
        return 200, sidl, struct.pack(">II", 0xFFFFFFF0, 0x20) + b"\x00" * 64
    if scenario == "hostile-c8":
        return 200, sidl, struct.pack(">II", 8, 1) + b"\x01\x00\x00\x00\x00\x00\x00\x00A"
    if scenario == "hostile-param":
        stream = bytearray(KNOWN_ERROR)
        stream[27] = 2
        return 200, sidl, error_packet(bytes(stream))
    if scenario == "ping" or scenario == "redirect-pingok" and "PLMSidlComServicesProcessor" in request_path:
        return 200, sidl, ping_answer()
    if scenario in ("redirect-pingok", "redirect-pingbad"):
        return 302, [("Location", "/elsewhere")], b""
    if scenario == "cookie":
        return 200, sidl + [("Set-Cookie", "sid=SECRETVALUE; Path=/")], packet(struct.pack("<i", 2))
    if scenario == "nosidl":
        return 200, [], b"plain"
    if scenario == "iam":
        return 200, [("X-QX-IAM-VERSION", "2")], b"signin"
    if scenario.startswith("status"):
        return int(scenario[6:]), sidl, b""
    if scenario == "plain":
        return 200, [], b"plain answer body"
    return 404, [], b""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    records = []

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        body = self.read_body()
        if self.path.startswith("/__requests"):
            text = ""
            for r in Handler.records:
                text += "R %s %s\n" % (r["method"], r["path"])
                text += "".join("H %s: %s\n" % (k, v) for k, v in r["headers"])
                text += "B %s\n" % r["body"]
                if "summary" in r:
                    text += "S %s\n" % r["summary"]
            return self.reply(200, [("Content-Type", "text/plain")], text.encode())
        if self.path.startswith("/__reset"):
            Handler.records = []
            with Services.lock:
                Services.exchanges = 0
            return self.reply(200, [], b"")
        Handler.records.append({"method": self.command, "path": self.path,
                                "headers": [[k, v] for k, v in self.headers.items()], "body": body.hex()})
        segments = self.path.split("?")[0].strip("/").split("/")
        # A leading "base" stands for a server's root URI.
        scenario = segments[1] if segments[0] == "base" and len(segments) > 1 else segments[0]
        if self.path.startswith("/__go"):
            Gate.go.set()
            return self.reply(200, [], b"")
        if scenario == "dribble":
            return self.dribble()
        if scenario == "services":
            record = Handler.records[-1]
            record["body"] = ""
            status, headers, answer, record["summary"] = services_answer(segments[1:], body)
            return self.reply(status, headers, answer)
        status, headers, answer = scenario_answer(scenario, self.path)
        self.reply(status, headers, answer)

    def dribble(self):
        whole = b"".join(DRIBBLE_PACKETS)
        one, two = len(DRIBBLE_PACKETS[0]) + 5, 3 * 32768
        Gate.go.clear()
        self.send_response(200)
        self.send_header("X-SIDL", "1")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()

        def chunk(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        chunk(whole[:one])
        time.sleep(0.2)
        chunk(whole[one:two])
        Gate.go.wait(30)
        chunk(whole[two:])
        chunk(b"")

    def reply(self, status, headers, body):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status >= 200 and status not in (204, 304):
            self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_LINK = handle_any

    def do_HEAD(self):
        self.handle_any()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
