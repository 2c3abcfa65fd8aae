"""A scripted JSON service peer on 127.0.0.1 (registry, app registry, authentication), port printed first.

Usage: cloud_peer.py ROUTES LOG
ROUTES is a JSON file read at every request (so a test may write it once it knows the port):
{"/path?query": {"status": 200, "body": "...", "headers": {"Name": "value"}}, ...}; a path not listed
answers 404 with {"code": 99}. Every request is appended to LOG as one JSON line:
{"line": "GET /path HTTP/1.1", "headers": [["Name", "value"], ...]}.
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps({"line": self.requestline, "headers": list(self.headers.items())}) + "\n")
        try:
            with open(self.server.routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {"status": 404, "body": '{"code": 99}'})
        body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.routes_path = sys.argv[1]
    server.log_path = sys.argv[2]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
