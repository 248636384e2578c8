#!/usr/bin/python3
# An independent MessagePack client of the control socket, over python3-msgpack: framed
# requests in the encoder's own forms, replies decoded by it. Prints one line per check;
# exits 1 on the first failure.
import json
import socket
import struct
import sys

import msgpack

path = sys.argv[1]


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(path)
    return s


def read_frame(s):
    def exactly(n):
        out = b""
        while len(out) < n:
            chunk = s.recv(n - len(out))
            if not chunk:
                raise EOFError("connection closed")
            out += chunk
        return out
    (n,) = struct.unpack(">I", exactly(4))
    return exactly(n)


def call(s, request, **pack):
    body = msgpack.packb(request, use_bin_type=True, **pack)
    s.sendall(struct.pack(">I", len(body)) + body)
    raw = read_frame(s)
    return raw, msgpack.unpackb(raw, raw=False)


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + repr(detail)))
    if not ok:
        sys.exit(1)


s = connect()
raw, listed = call(s, {"method": "list"})
check("list reply is a map 32", raw[0] == 0xdf, raw[:1])
terminals = listed["terminals"]
check("list has a terminal with a pane", len(terminals) >= 1 and len(terminals[0]["panels"]) >= 1, listed)
pane = terminals[0]["panels"][0]["id"]
check("pane ids are upper-case UUIDs", pane == pane.upper() and len(pane) == 36, pane)

# uint 8 (0xcc) for lines; the reply text has at most that many rows.
_, read = call(s, {"method": "read", "panel": pane.lower()[:8], "lines": 200})
check("read by a lower-case prefix", isinstance(read.get("text"), str), read)
_, read2 = call(s, {"method": "read", "panel": pane, "lines": 2})
check("read 2 lines", read2["text"].count("\n") <= 1 and read["text"].endswith(read2["text"]), read2)
_, read_float = call(s, {"method": "read", "panel": pane, "lines": 2.0})
check("a float lines is as if absent", read_float["text"] == read["text"], read_float)

_, ev = call(s, {"method": "agent-event", "agent": "claude", "event": "Notification",
                 "detail": "permission_prompt", "panel": pane, "session": "py-1"})
check("agent-event matched", ev == {"matched": True}, ev)
# A float 32 timeout (0xca), already blocked: answered at the first check.
_, waited = call(s, {"method": "wait", "panel": pane, "timeout": 0.5}, use_single_float=True)
check("wait finds blocked", waited == {"state": "blocked"}, waited)
_, waited = call(s, {"method": "wait", "panel": pane, "until": "idle", "timeout": 0})
check("wait times out", waited == {"timeout": True, "state": "blocked"}, waited)
_, listed = call(s, {"method": "list"})
check("list shows the state", listed["terminals"][0]["state"] == "blocked", listed)

# Bad frames: length 0, a body that is no map, an unknown method; the connection stays usable.
s.sendall(struct.pack(">I", 0))
check("length 0 is a bad request", msgpack.unpackb(read_frame(s)) == {"error": "bad request"})
_, bad = call(s, [1, 2])
check("an array is a bad request", bad == {"error": "bad request"}, bad)
_, unknown = call(s, {"method": "LIST"})
check("unknown method", unknown == {"error": "unknown method LIST"}, unknown)
_, missing = call(s, {"method": None, "panel": pane})
check("a nil method is missing", missing == {"error": "missing method"}, missing)
_, ok = call(s, {"method": "notify"})
check("notify", ok == {"ok": True}, ok)
print(json.dumps({"pane": pane}))
