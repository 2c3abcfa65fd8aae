"""A scripted launcher daemon on 127.0.0.1: HTTP on the ports asked (0 for a free one), and ports
that take a connection and close it at once. The first line printed is the first HTTP port, or the
negative number of a port that another program holds.

Usage: daemon_peer.py ROUTES LOG [--port P]... [--drop P]... [--as-nobody]
ROUTES is a JSON file read at every request: {"/path": {"status": 200, "body": "..."}, ...}; a GET
of a path not listed answers 200 with an empty object, anything else 404. A key "/path<TAB>text"
answers instead when the request body holds text (one service, several methods). Every request is appended
to LOG as "port<TAB>VERB /path<TAB>body as hex" and every dropped connection as "port<TAB>drop".
With --as-nobody the peer becomes the user "nobody" before it listens (it must start as root).
"""
import http.server
import json
import os
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()


def log(path, text):
    with LOCK, open(path, "a") as f:
        f.write(text + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        port = self.server.server_address[1]
        log(self.server.log_path, "%d\t%s %s\t%s" % (port, self.command, self.path, body.hex()))
        try:
            with open(self.server.routes_path) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        default = {"status": 200, "body": "{}"} if self.command == "GET" else {"status": 404, "body": "{}"}
        route = None
        for key, entry in routes.items():
            path, _, text = key.partition("\t")
            if text and path == self.path and text.encode() in body:
                route = entry
                break
        if route is None:
            route = routes.get(self.path, default)
        data = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def drop_loop(listener, port, log_path):
    while True:
        connection, _ = listener.accept()
        log(log_path, "%d\tdrop" % port)
        connection.close()


def main():
    routes, log_path = sys.argv[1], sys.argv[2]
    ports, drops, nobody = [], [], False
    args = sys.argv[3:]
    i = 0
    while i < len(args):
        if args[i] == "--port":
            ports.append(int(args[i + 1]))
            i += 2
        elif args[i] == "--drop":
            drops.append(int(args[i + 1]))
            i += 2
        elif args[i] == "--as-nobody":
            nobody = True
            i += 1
        else:
            sys.exit(2)
    if nobody:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    servers, listeners = [], []
    for port in ports:
        try:
            server = Server(("127.0.0.1", port), Handler)
        except OSError:
            print(-port, flush=True)
            sys.exit(3)
        server.routes_path, server.log_path = routes, log_path
        servers.append(server)
    for port in drops:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            listener.bind(("127.0.0.1", port))
        except OSError:
            print(-port, flush=True)
            sys.exit(3)
        listener.listen(16)
        listeners.append((listener, port))
    for listener, port in listeners:
        threading.Thread(target=drop_loop, args=(listener, port, log_path), daemon=True).start()
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(servers[0].server_address[1] if servers else 0, flush=True)
    if servers:
        servers[0].serve_forever()
    else:
        threading.Event().wait()


if __name__ == "__main__":
    main()
