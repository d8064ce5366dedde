#!/usr/bin/env python3
"""A delaying TCP proxy for long-link measurements on one machine.

    delay_proxy.py LISTEN_PORT TARGET_HOST:TARGET_PORT RTT_MS [RATE_KBIT]

Every byte is held for RTT_MS / 2 in each direction before it is passed on,
so a request and its answer take one round trip. With RATE_KBIT each
direction of each connection is also paced to that many kilobits a second
(the bytes queue behind one another, as on a slow link). Prints
"proxy listening on 127.0.0.1:PORT" once it accepts connections (port 0
picks a free one).
"""
import asyncio
import sys
import time


async def pump(reader, writer, delay, rate_bytes):
    """Copies reader to writer; each chunk leaves `delay` seconds after it
    arrived, and no sooner than the rate cap allows after the last one."""
    queue = asyncio.Queue()
    free_at = 0.0  # when the paced link is free again

    async def receive():
        while True:
            data = await reader.read(65536)
            await queue.put((time.monotonic(), data))
            if not data:
                return

    async def send():
        nonlocal free_at
        while True:
            arrived, data = await queue.get()
            due = arrived + delay
            if rate_bytes:
                start = max(due, free_at)
                free_at = start + len(data) / rate_bytes
                due = free_at
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                try:
                    writer.write_eof()
                except (OSError, RuntimeError):
                    pass
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(receive(), send())
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def main():
    listen_port = int(sys.argv[1])
    host, port = sys.argv[2].rsplit(":", 1)
    delay = float(sys.argv[3]) / 2000.0
    rate = float(sys.argv[4]) * 1000 / 8 if len(sys.argv) > 4 else 0.0

    async def on_client(creader, cwriter):
        try:
            sreader, swriter = await asyncio.open_connection(host, int(port))
        except OSError:
            cwriter.close()
            return
        for w in (cwriter, swriter):
            sock = w.get_extra_info("socket")
            if sock is not None:
                import socket
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(pump(creader, swriter, delay, rate), pump(sreader, cwriter, delay, rate))

    server = await asyncio.start_server(on_client, "127.0.0.1", listen_port)
    print("proxy listening on 127.0.0.1:%d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
