#!/usr/bin/env python3
"""A stand-in for the app's control socket: JSON lines, one request per connection.

Usage: fake_control.py SOCKET LOG [CONFIG]

Every request line is appended to LOG as received. Replies are canned: by default the reply
of the method (see REPLIES), or, while CONFIG's "script" has entries, the next entry of it, in
the order connections arrive. A script entry is an object with one of
  "reply": object          sent as one compact JSON line
  "raw": text              sent as it is (no line feed added)
  "hex": text              the bytes these hex digits name, sent as they are
  "chunks": [text, ...]    sent as separate writes, "gap" seconds apart (default 0.05)
  "close": true            the connection is closed without a reply
and optionally "delay": seconds before replying. CONFIG's "delays" maps a method to a delay
for its default reply. Prints "ready" on standard output once it listens.
"""
import json
import os
import socket
import sys
import threading
import time

REPLIES = {
    "list": {"terminals": [{"id": "7F3A2C10-0000-4000-8000-000000000001", "title": "Terminal 1",
                            "panels": [{"id": "9B1E4D22-0000-4000-8000-000000000002",
                                        "cwd": "/home/user", "process": "zsh"}]}]},
    "read": {"text": "$ ls\nREADME.md"},
    "send": {"ok": True},
    "split": {"panel": "9B1E4D22-0000-4000-8000-000000000003"},
    "new": {"terminal": "7F3A2C10-0000-4000-8000-000000000004",
            "panel": "9B1E4D22-0000-4000-8000-000000000005"},
    "notify": {"ok": True},
    "wait": {"state": "idle"},
}


def main():
    path, log_path = sys.argv[1], sys.argv[2]
    config = {}
    if len(sys.argv) > 3:
        with open(sys.argv[3], encoding="utf-8") as f:
            config = json.load(f)
    script = list(config.get("script", []))
    delays = config.get("delays", {})
    lock = threading.Lock()
    log = open(log_path, "a", encoding="utf-8")

    def send_all(conn, text):
        conn.sendall(text.encode("utf-8"))

    def serve(conn):
        with conn:
            data = b""
            while b"\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            line = data.split(b"\n", 1)[0].decode("utf-8", "replace")
            with lock:
                log.write(line + "\n")
                log.flush()
                entry = script.pop(0) if script else None
            if entry is None:
                try:
                    method = json.loads(line).get("method")
                except (ValueError, AttributeError):
                    method = None
                reply = REPLIES.get(method, {"error": "unknown method %s" % method})
                entry = {"reply": reply, "delay": delays.get(method, 0)}
            time.sleep(entry.get("delay", 0))
            try:
                if "reply" in entry:
                    send_all(conn, json.dumps(entry["reply"], separators=(",", ":")) + "\n")
                elif "raw" in entry:
                    send_all(conn, entry["raw"])
                elif "hex" in entry:
                    conn.sendall(bytes.fromhex(entry["hex"]))
                elif "chunks" in entry:
                    for piece in entry["chunks"]:
                        send_all(conn, piece)
                        time.sleep(entry.get("gap", 0.05))
            except OSError:
                pass

    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old = os.umask(0o077)
    server.bind(path)
    os.umask(old)
    server.listen(64)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
