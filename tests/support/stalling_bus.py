#!/usr/bin/env python3
"""A session bus that takes connections and then says nothing: a wedged daemon, a stale address.

stalling_bus.py SOCKET silent        -- never accepts: clients wait for the handshake's answer
stalling_bus.py SOCKET after-hello   -- lets clients in, then never answers a call (Hello first)
"""
import socket
import sys
import threading
import time


def let_in(conn):
    received = b""
    while b"BEGIN\r\n" not in received:
        data = conn.recv(4096)
        if not data:
            return
        received += data
        if b"AUTH" in data:
            conn.sendall(b"OK 0123456789abcdef0123456789abcdef\r\n")
        if b"NEGOTIATE_UNIX_FD" in data:
            conn.sendall(b"AGREE_UNIX_FD\r\n")
    while conn.recv(4096):  # calls, never answered
        pass


def main():
    path, mode = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    listener.listen(64)
    if mode == "silent":
        time.sleep(3600)
        return
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)
        threading.Thread(target=let_in, args=(conn,), daemon=True).start()


main()
