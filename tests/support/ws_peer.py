"""A WebSocket test peer (python3-websockets) on 127.0.0.1, port of the system's choice, printed first.

Usage: ws_peer.py [--cert CERT --key KEY]  (with a certificate it speaks wss)

Paths: /echo answers every message with itself (text as text, binary as binary); /fragments sends
the text message "first-second-third" in three fragments; /ping pings with b"are you there" and then
sends "pong ok" once the pong came; /close closes at once with 1000 and reason "bye"; /headers sends
the handshake's Origin and Sec-WebSocket-Key as one text message, then echoes; /store keeps every
message it receives until the client closes; /fetch/N waits (at most 20 s) until N messages are
kept, sends them in the order they came, forgets them and closes with 1000.
"""
import asyncio
import ssl
import sys

import websockets

STORED = []
STORED_CHANGED = None  # an asyncio.Condition, made in the server's loop


async def handler(ws, path=None):
    try:
        await serve(ws, path if path is not None else ws.path)
    except websockets.ConnectionClosed:
        pass  # clients that drop the connection without a close are tested on purpose


async def serve(ws, path):
    if path.startswith("/fragments"):
        await ws.send(["first-", "second-", "third"])
    elif path.startswith("/ping"):
        waiter = await ws.ping(b"are you there")
        await asyncio.wait_for(waiter, 20)
        await ws.send("pong ok")
    elif path.startswith("/close"):
        await ws.close(1000, "bye")
        return
    elif path.startswith("/store"):
        async for message in ws:
            async with STORED_CHANGED:
                STORED.append(message)
                STORED_CHANGED.notify_all()
        return
    elif path.startswith("/fetch"):
        count = int(path.split("/")[2]) if path.count("/") >= 2 else 0
        async with STORED_CHANGED:
            try:
                await asyncio.wait_for(STORED_CHANGED.wait_for(lambda: len(STORED) >= count), 20)
            except asyncio.TimeoutError:
                pass
        for message in STORED:
            await ws.send(message)
        STORED.clear()
        await ws.close(1000, "done")
        return
    elif path.startswith("/headers"):
        await ws.send("%s %s" % (ws.request_headers.get("Origin"), ws.request_headers.get("Sec-WebSocket-Key")))
    async for message in ws:
        await ws.send(message)


async def main():
    global STORED_CHANGED
    STORED_CHANGED = asyncio.Condition()
    args = sys.argv[1:]
    context = None
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, compression=None, ssl=context) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
