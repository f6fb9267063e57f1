#!/usr/bin/env python3
"""A TCP proxy for the download benches: forwards 127.0.0.1:LISTEN to 127.0.0.1:TARGET and counts the
bytes that flow from the target to the clients. SIGUSR1 cuts the network for SECONDS: every open
connection is reset and new ones are refused until it is over. On SIGTERM it writes the count to
COUNT_FILE and ends.

    cutproxy.py LISTEN TARGET COUNT_FILE [SECONDS]
"""
import asyncio
import signal
import socket
import struct
import sys

listen_port, target_port, count_file = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
outage = float(sys.argv[4]) if len(sys.argv) > 4 else 5.0
sent = 0
writers = set()


async def pipe(reader, writer, counted):
    global sent
    try:
        while True:
            data = await reader.read(256 * 1024)
            if not data:
                break
            if counted:
                sent += len(data)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def handle(client_reader, client_writer):
    try:
        target_reader, target_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    writers.update((client_writer, target_writer))
    await asyncio.gather(pipe(client_reader, target_writer, False), pipe(target_reader, client_writer, True))
    writers.discard(client_writer)
    writers.discard(target_writer)


async def main():
    loop = asyncio.get_running_loop()
    state = {"server": await asyncio.start_server(handle, "127.0.0.1", listen_port)}
    done = asyncio.Event()

    async def cut():
        state["server"].close()
        for writer in list(writers):
            sock = writer.get_extra_info("socket")
            if sock is not None:
                # Linger 0: the close resets the connection, as a lost network would end it.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
        writers.clear()
        await asyncio.sleep(outage)
        state["server"] = await asyncio.start_server(handle, "127.0.0.1", listen_port)

    loop.add_signal_handler(signal.SIGUSR1, lambda: asyncio.ensure_future(cut()))
    loop.add_signal_handler(signal.SIGTERM, done.set)
    await done.wait()
    with open(count_file, "w") as out:
        out.write(f"{sent}\n")


asyncio.run(main())
