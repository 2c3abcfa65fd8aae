"""A scripted CAS and content server on 127.0.0.1 (port of the system's choice, printed first).

Usage: cas_peer.py [--cert CERT --key KEY]
Control: POST /_config with "key=value" lines sets answers; GET /_log gives the requests seen
("METHOD path\\tbody" lines); POST /_reset clears both. Content paths: /app (302 to the CAS login
unless a ticket is given, then the final page). CAS paths: /cas/login (GET: the form page; POST:
the sign-in answer; page=svc: a 302 to ticket_location once the request carries the cookie
"tgt", else the form page), /cas/proxyValidate (validate_body), /api/authenticated/cas/transient
(the comma-separated transient_statuses in turn, the last one kept; transient_body),
/api/user/authn/status, /transient. Hub paths /QXHub/*: hub_answer.
"""
import http.server
import ssl
import sys
import threading
import urllib.parse

LOCK = threading.Lock()
CONFIG = {}
LOG = []


def conf(key, default=""):
    with LOCK:
        return CONFIG.get(key, default)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def cookies(self, key):
        return [("Set-Cookie", c) for c in conf(key).split("|") if c]

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = self.rfile.read(length).decode("latin-1") if length else ""
        target = self.path
        if "://" in target.split("?", 1)[0]:
            # A request through a proxy names the whole address: the path starts after the host.
            rest = target.split("://", 1)[1]
            target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        path, _, query = target.partition("?")
        if path == "/_config":
            with LOCK:
                for line in data.split("\n"):
                    if "=" in line:
                        k, v = line.split("=", 1)
                        CONFIG[k] = v.replace("\\r\\n", "\r\n")
            return self.reply(200, "ok")
        if path == "/_reset":
            with LOCK:
                CONFIG.clear()
                LOG.clear()
            return self.reply(200, "ok")
        if path == "/_log":
            with LOCK:
                text = "".join("%s\n" % e for e in LOG)
            return self.reply(200, text)
        with LOCK:
            LOG.append("%s %s\t%s\tcookie=%s" % (self.command, target, data, self.headers.get("Cookie") or ""))
        if path.startswith("/app"):
            mode = conf("app")
            if mode == "404":
                return self.reply(404, "missing")
            if "ticket=" in query:
                return self.reply(200, conf("final", "Welcome to the service"))
            if mode == "noloc":
                return self.reply(200, "no location")
            service = urllib.parse.quote(conf("service"), safe="")
            return self.reply(302, "", [("Location", conf("cas") + "/cas/login?service=" + service)])
        if path.startswith("/QXHub/"):
            return self.reply(200, conf("hub_answer", "0"))
        if path == "/cas/proxyValidate":
            return self.reply(200, conf("validate_body"))
        if path == "/api/authenticated/cas/transient":
            with LOCK:
                statuses = CONFIG.get("transient_statuses", "200").split(",")
                if len(statuses) > 1:
                    CONFIG["transient_statuses"] = ",".join(statuses[1:])
            headers = [("Location", conf("cas") + "/cas/login")] if statuses[0] == "302" else []
            return self.reply(int(statuses[0]), conf("transient_body"), headers)
        if path == "/cas/login" and self.command == "GET":
            mode = conf("page", "json")
            if mode == "svc" and conf("tgt") and conf("tgt") in (self.headers.get("Cookie") or ""):
                return self.reply(302, "", [("Location", conf("ticket_location"))])
            if mode == "svc":
                mode = "json"
            if mode == "ticket":
                return self.reply(302, "", [("Location", "/app?ticket=ST-9")])
            if mode == "already":
                return self.reply(302, "", [("Location", conf("already_location"))])
            if mode == "stop":
                return self.reply(200, "<p>You have successfully logged into the Central Authentication Service</p>")
            pages = {
                "json": '<script>var f = "{\\"lt\\":\\"LT-1\\",\\"x\\":1}";</script>',
                "plain": '{"lt":"LT-3","execution":"e1"}',
                "hidden": '<form><input type="hidden" name="lt" value="LT-2"/></form>',
                "none": "<p>no ticket here</p>",
                "form": conf("form_body", '"LT-7"'),
            }
            return self.reply(200, pages.get(mode, ""), self.cookies("page_cookies"))
        if path == "/cas/login":
            status = int(conf("post_status", "302"))
            headers = self.cookies("post_cookies")
            if conf("post_location"):
                headers.append(("Location", conf("post_location")))
            if conf("iam_version"):
                headers.append(("X-QX-IAM-VERSION", conf("iam_version")))
            return self.reply(status, conf("post_body"), headers)
        if path == "/api/authenticated/user/me":
            return self.reply(int(conf("me_status", "404")), conf("me_body"))
        if path == "/api/user/authn/status":
            return self.reply(int(conf("status_status", "200")), conf("status_body", "AUTHENTICATED"))
        if path == "/transient":
            return self.reply(int(conf("transient_status", "200")), "")
        return self.reply(200, "%s %s" % (self.command, self.path))

    do_GET = handle_any
    do_POST = handle_any


def main():
    args = sys.argv[1:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
