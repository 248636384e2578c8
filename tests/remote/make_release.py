#!/usr/bin/env python3
"""Writes a release tarball of an install tree: make_release.py OUT.tar.gz TREE [KIND].

KIND adds one hostile entry after the tree: dotdot (../escaped), absolute (/tmp/...),
link-out (a link to /etc), link-through (a link to a folder outside, then a file through it).
"""
import io
import sys
import tarfile


def add_bytes(tar, name, data, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = mode
    tar.addfile(info, io.BytesIO(data))


def main():
    out, tree = sys.argv[1], sys.argv[2]
    kind = sys.argv[3] if len(sys.argv) > 3 else "good"
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        tar.add(tree, arcname=".")
        if kind == "dotdot":
            add_bytes(tar, "share/../../escaped", b"outside\n")
        elif kind == "absolute":
            add_bytes(tar, "/tmp/orvanel-absolute-entry", b"outside\n")
        elif kind == "link-out":
            link = tarfile.TarInfo("share/orvanel/etc")
            link.type = tarfile.SYMTYPE
            link.linkname = "/etc"
            tar.addfile(link)
        elif kind == "link-through":
            link = tarfile.TarInfo("share/up")
            link.type = tarfile.SYMTYPE
            link.linkname = "../.."
            tar.addfile(link)
            add_bytes(tar, "share/up/escaped", b"outside\n")


if __name__ == "__main__":
    main()
