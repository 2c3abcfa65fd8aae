"""A small HTTP or HTTPS test peer on 127.0.0.1, port of the system's choice, printed first.

Usage: http_peer.py [--cert CERT --key KEY]
Every request is answered 200 with a body naming its method and path; /set-cookie/NAME=VALUE
answers with that Set-Cookie, and /echo-cookie answers with the Cookie header it got, /via with the Via header;
/cut-length announces 100 bytes, sends 10 and closes; /cut-close sends a body without a length and
closes (over TLS both without the closing alert); /sni (over TLS) answers with the server name the client's last handshake indicated ("none" without one).
"""
import http.server
import ssl
import sys


LAST_SNI = [None]


def remember_sni(sock, name, context):
    LAST_SNI[0] = name


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            self.rfile.read(length)
        extra = []
        if self.path.startswith("/cut-"):
            self.close_connection = True
            self.send_response(200)
            if self.path.startswith("/cut-length"):
                self.send_header("Content-Length", "100")
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            return
        if self.path.startswith("/set-cookie/"):
            extra.append(("Set-Cookie", self.path[len("/set-cookie/"):].replace("%20", " ")))
            body = b"cookie set"
        elif self.path.startswith("/via"):
            body = ("via=" + (self.headers.get("Via") or "")).encode()
        elif self.path.startswith("/sni"):
            body = ("sni=" + (LAST_SNI[0] or "none")).encode()
        elif self.path.startswith("/echo-auth"):
            body = ("auth=" + (self.headers.get("Authorization") or "") + ";cookie=" +
                    (self.headers.get("Cookie") or "")).encode()
        elif self.path.startswith("/echo-cookie"):
            body = ("cookie=" + (self.headers.get("Cookie") or "")).encode()
        else:
            body = ("%s %s" % (self.command, self.path)).encode()
        self.send_response(200)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer
    do_PUT = answer


def main():
    args = sys.argv[1:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        context.sni_callback = remember_sni
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
