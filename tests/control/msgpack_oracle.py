#!/usr/bin/python3
# The reference side of the codec's differential test, over python3-msgpack.
#   decode IN OUT         frames in IN (4-byte big-endian length + value) -> one canonical line each
#   generate N SEED OUT CANON   N random values encoded by msgpack -> frames in OUT, canonical lines in CANON
# Canonical form: n, t/f, i<decimal>, d<%.17g>, s<hex>, b<hex>, [..,..], {key-hex:value,...} sorted by key.
import random
import struct
import sys

import msgpack

INT64_MAX = 2**63 - 1


class Refused(Exception):
    pass


def canon(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, int):
        if v > INT64_MAX:
            raise Refused()
        return "i%d" % v
    if isinstance(v, float):
        return "d%.17g" % v
    if isinstance(v, str):
        return "s" + v.encode("utf-8").hex()
    if isinstance(v, (bytes, bytearray)):
        return "b" + bytes(v).hex()
    if isinstance(v, (list, tuple)):
        return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        items = []
        for k, x in v.items():
            if not isinstance(k, str) or x is None:
                canon(x)  # skipped, but read: a value the codec refuses still ends the decode
                continue  # the codec skips keys that are no strings and drops nil values
            items.append((k.encode("utf-8").hex(), canon(x)))
        items.sort()
        return "{" + ",".join("%s:%s" % kv for kv in items) + "}"
    raise TypeError(type(v))


def frames(data):
    pos = 0
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        yield data[pos + 4:pos + 4 + n]
        pos += 4 + n


def decode(inp, out):
    with open(inp, "rb") as f, open(out, "w") as o:
        for body in frames(f.read()):
            o.write(canon(msgpack.unpackb(body, raw=False, strict_map_key=False)) + "\n")


def text(rng):
    pool = "ab z\n\"\\\x00\x7f\u00e9\u4e2d\U0001f600"
    return "".join(rng.choice(pool) for _ in range(rng.choice([0, 1, 5, 31, 32, 40, 300])))


def value(rng, depth, single):
    kinds = ["nil", "bool", "int", "float", "str", "bin"] + (["arr", "map"] if depth < 4 else [])
    k = rng.choice(kinds)
    if k == "nil":
        return None
    if k == "bool":
        return rng.random() < 0.5
    if k == "int":
        return rng.choice([
            rng.randint(-32, 127), rng.randint(-2**7, 2**8), rng.randint(-2**15, 2**16),
            rng.randint(-2**31, 2**32), rng.randint(-2**63, INT64_MAX),
            rng.randint(2**63, 2**64 - 1) if rng.random() < 0.05 else 0])
    if k == "float":
        f = rng.choice([0.0, -0.0, 1.5, 1e300, -2.5e-300, rng.uniform(-1e6, 1e6)])
        if not single:
            return f
        if abs(f) > 3.4028234663852886e38:  # what a float 32 cannot hold travels as infinity
            return float("inf") if f > 0 else float("-inf")
        return struct.unpack(">f", struct.pack(">f", f))[0]
    if k == "str":
        return text(rng)
    if k == "bin":
        return bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 255, 256, 70000])))
    if k == "arr":
        return [value(rng, depth + 1, single) for _ in range(rng.choice([0, 1, 3, 16, 17]))]
    d = {}
    for _ in range(rng.choice([0, 1, 3, 16, 17])):
        key = text(rng) if rng.random() < 0.9 else rng.randint(0, 9)
        d[key] = value(rng, depth + 1, single)
    return d


def generate(n, seed, out, canon_out):
    rng = random.Random(seed)
    with open(out, "wb") as o, open(canon_out, "w") as c:
        for _ in range(n):
            single = rng.random() < 0.3
            v = value(rng, 0, single)
            body = msgpack.packb(v, use_bin_type=True, use_single_float=single)
            o.write(struct.pack(">I", len(body)) + body)
            try:
                c.write(canon(v) + "\n")
            except Refused:
                c.write("ERR\n")


if __name__ == "__main__":
    if sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3])
    else:
        generate(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
