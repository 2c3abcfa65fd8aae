"""An HTTP client test peer: sends requests over one keep-alive connection to 127.0.0.1.

Usage: http_client_peer.py PORT REQUEST...  where a REQUEST is "METHOD PATH" or "METHOD PATH BODY".
Prints one line per answer: status, reason, body length and body (repr), or "closed" when the
server closed the connection instead of answering, then stops.
"""
import http.client
import sys


def main():
    port = int(sys.argv[1])
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    for request in sys.argv[2:]:
        parts = request.split(" ", 2)
        body = parts[2].encode() if len(parts) > 2 else None
        try:
            connection.request(parts[0], parts[1], body=body)
            answer = connection.getresponse()
            data = answer.read()
        except (http.client.HTTPException, OSError):
            print("closed", flush=True)
            return
        print("%d|%s|%d|%r" % (answer.status, answer.reason, len(data), data), flush=True)
    connection.close()


if __name__ == "__main__":
    main()
