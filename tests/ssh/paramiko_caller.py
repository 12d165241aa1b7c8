#!/usr/bin/python3
"""A caller with paramiko: logs on to the board with a public key, checks
the board's host key against the fingerprints given, tags item 2 on the
choice screen and stores it.

paramiko_caller.py PORT USER KEY_FILE FINGERPRINT...
Exit status 0 when the screen was stored, 3 for an unknown host key, 4 when
the key was refused; what the board sent is on standard output."""
import base64
import hashlib
import select
import sys
import time

import paramiko


def fingerprint(key):
    digest = hashlib.sha256(key.asbytes()).digest()
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


def read_some(channel, seen, until):
    """Waits until the channel has bytes (or until the deadline) and reads them."""
    select.select([channel], [], [], max(0.0, until - time.monotonic()))
    if channel.recv_ready():
        seen[0] += channel.recv(65536).decode("utf-8", "replace")


def wait_for(channel, seen, text, limit=20):
    end = time.monotonic() + limit
    while text not in seen[0]:
        if time.monotonic() > end or channel.exit_status_ready() and not channel.recv_ready():
            raise TimeoutError(text)
        read_some(channel, seen, end)


def main():
    port, user, key_file, known = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    transport = paramiko.Transport(("127.0.0.1", port))
    transport.start_client(timeout=20)
    served = fingerprint(transport.get_remote_server_key())
    if served not in known:
        print("unknown host key " + served)
        return 3
    try:
        transport.auth_publickey(user, paramiko.PKey.from_path(key_file) if hasattr(paramiko.PKey, "from_path")
                                 else load_key(key_file))
    except paramiko.AuthenticationException:
        print("key refused")
        return 4
    channel = transport.open_session()
    channel.get_pty(term="xterm", width=80, height=25)
    channel.invoke_shell()
    seen = [""]
    try:
        wait_for(channel, seen, "Arrows or 8/2 move the bar")
        channel.sendall(b"\x1b[B ")
        wait_for(channel, seen, "Space tags or untags an item")
        channel.sendall(b"\r")
        end = time.monotonic() + 20
        while (not channel.exit_status_ready() or channel.recv_ready()) and time.monotonic() < end:
            read_some(channel, seen, end)
    finally:
        print(seen[0])
        transport.close()
    return 0


def load_key(path):
    for kind in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey):
        try:
            return kind.from_private_key_file(path)
        except paramiko.SSHException:
            continue
    raise SystemExit("cannot read " + path)


if __name__ == "__main__":
    sys.exit(main())
