"""A scripted JSON service peer on 127.0.0.1 (registry, app registry, authentication), port printed first.

Usage: cloud_peer.py ROUTES LOG [--cert CERT --key KEY]   (with a certificate it speaks TLS)
ROUTES is a JSON file read at every request (so a test may write it once it knows the port):
{"/path?query": {"status": 200, "body": "...", "headers": {"Name": "value"}}, ...}; a path not listed
answers 404 with {"code": 99}. A route may take its body from a file ("file": path, bytes as they
are) or send it chunked in pieces, each flushed on its own ("pieces": ["...", ...]); "cut": N
announces the whole body's length, sends its first N bytes and closes the connection. Every
request is appended to LOG as one JSON line:
{"line": "GET /path HTTP/1.1", "headers": [["Name", "value"], ...], "body": "..."}.
"""
import http.server
import json
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = self.rfile.read(length) if length else b""
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps({"line": self.requestline, "headers": list(self.headers.items()),
                                  "body": data.decode("latin-1")}) + "\n")
        try:
            with open(self.server.routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {"status": 404, "body": '{"code": 99}'})
        body = route.get("body", "").encode()
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        if "pieces" in route:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in route["pieces"]:
                data = piece.encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "cut" in route:
            self.wfile.write(body[:route["cut"]])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.routes_path = sys.argv[1]
    server.log_path = sys.argv[2]
    args = sys.argv[3:]
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
