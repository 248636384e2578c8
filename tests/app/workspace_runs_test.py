#!/usr/bin/env python3
"""Two real runs of the app on an X server, with their own HOME and XDG folders.

Run 1 starts from a workspace an earlier run left (folders, a split terminal, a custom title),
each pane's shell prints a marker, one more is typed, and the window is closed, which asks whether
to quit (no tray could bring the window back) and is answered Quit: the session file and one
scrollback file per pane are written before any shell hears its hang-up. Run 2 shows the
same tree and the first run's markers above its own. Usage: workspace_runs_test.py <app> [shots]
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import struct
import time
import zlib

from app_run import fail, run_main, wait_for

APP = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
ROOT = tempfile.mkdtemp(prefix="owr", dir="/tmp")  # short: the control socket lives below
HOME, DATA, CONFIG = (os.path.join(ROOT, n) for n in ("h", "d", "c"))
SUPPORT = os.path.join(DATA, "orvanel")
SESSION = os.path.join(SUPPORT, "session.json")

BASHRC = r"""PS1='$ '
unset PROMPT_COMMAND
HISTFILE=/dev/null
echo "marker-run$(cat ~/run)-${ORVANEL_PANE_ID:0:8}"
# The shell itself runs a trap only after its next input line; a watcher in its process group
# sees the hang-up at once and records what the save had written by then.
set +m
(trap 'ls "$XDG_DATA_HOME/orvanel/scrollback" > ~/.hup-$ORVANEL_PANE_ID; mv ~/.hup-$ORVANEL_PANE_ID ~/hup-$ORVANEL_PANE_ID; exit' HUP
 while :; do sleep 0.1; done) &
set -m
touch ~/started-$ORVANEL_PANE_ID
"""

SEED = {"items": [
    {"folder": {"_0": {"name": "Work", "isExpanded": True, "colorIndex": 2, "children": [
        {"terminal": {"_0": {"name": "Terminal 1", "customTitle": "builds", "isExpanded": True,
                             "focusedColumn": 1, "focusedRow": 1, "columns": [
                                 [{"weight": 1}],
                                 [{"weight": 1}, {"weight": 1.5}]]}}},
        {"folder": {"_0": {"name": "Nested", "isExpanded": False, "children": []}}}]}}},
    {"terminal": {"_0": {"name": "Terminal 2", "isExpanded": False, "columns": [[{"weight": 1}]]}}}]}


def started():
    return sorted(f for f in os.listdir(HOME) if f.startswith("started-"))


def close_window(window):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = window
    event.message.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


def screenshot(path):
    """The root window as a PNG (xwd's TrueColor dump with 32-bit pixels, read here: no image tools needed)."""
    data = subprocess.check_output(["xwd", "-root", "-silent"])
    header = struct.unpack(">25I", data[:100])
    size, width, height, order, stride, ncolors = header[0], header[4], header[5], header[7], header[12], header[19]
    assert stride >= width * 4, "only 32-bit pixels are read"
    pixels = data[size + ncolors * 12:]
    rows = []
    for y in range(height):
        line = pixels[y * stride:y * stride + width * 4]
        b, g, r = (line[0::4], line[1::4], line[2::4]) if order == 0 else (line[3::4], line[2::4], line[1::4])
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = r, g, b
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def run(number, expected_panes, typed=None):
    with open(os.path.join(HOME, "run"), "w") as f:
        f.write(str(number))
    for name in os.listdir(HOME):
        if name.startswith(("started-", "hup-", "typed")):
            os.remove(os.path.join(HOME, name))
    env = dict(os.environ, HOME=HOME, XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=CONFIG, SHELL="/bin/bash",
               QT_QPA_PLATFORM="xcb")
    env.pop("XDG_RUNTIME_DIR", None)
    app = subprocess.Popen([APP], env=env, cwd=HOME, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: len(started()) == expected_panes, 60, f"{expected_panes} shells in run {number}")
        window = int(subprocess.check_output(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                              str(app.pid), "--name", "^Orvanel$"]).split()[0])
        if typed:
            subprocess.check_call(["xdotool", "windowfocus", "--sync", str(window)])
            subprocess.check_call(["xdotool", "type", "--delay", "20", typed + "; touch ~/typed\n"])
            # A loaded machine may take a while to run what was typed.
            wait_for(lambda: os.path.exists(os.path.join(HOME, "typed")), 60, f"the typed line to run in run {number}")
        time.sleep(1.5)
        if SHOTS:
            screenshot(os.path.join(SHOTS, f"run{number}.png"))
        close_window(window)
        time.sleep(1)
        if app.poll() is not None:
            fail(f"run {number} ended on the window's close without asking")
        panel = subprocess.check_output(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app.pid),
                                         "--name", "^Quit Orvanel"]).split()[0]
        subprocess.check_call(["xdotool", "windowfocus", "--sync", panel, "key", "Return"])
        out, _ = app.communicate(timeout=30)
    except BaseException:
        app.kill()
        raise
    if app.returncode != 0:
        fail(f"run {number} exited with {app.returncode}: {out.decode(errors='replace')}")


def check_tree(doc):
    work = doc["items"][0]["folder"]["_0"]
    assert work["name"] == "Work" and work["colorIndex"] == 2 and work["isExpanded"]
    t1 = work["children"][0]["terminal"]["_0"]
    assert (t1["name"], t1["customTitle"], t1["isExpanded"]) == ("Terminal 1", "builds", True), t1
    assert (t1["focusedColumn"], t1["focusedRow"]) == (1, 1), t1
    assert [[p["weight"] for p in c] for c in t1["columns"]] == [[1], [1, 1.5]], t1
    nested = work["children"][1]["folder"]["_0"]
    assert nested["name"] == "Nested" and not nested["isExpanded"]
    assert doc["items"][1]["terminal"]["_0"]["name"] == "Terminal 2"
    return [p for c in t1["columns"] for p in c]


def scrollback(pane):
    name = pane["scrollbackFile"]
    assert re.fullmatch(r"[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.txt", name), name
    path = os.path.join(SUPPORT, "scrollback", name)
    assert os.stat(path).st_mode & 0o777 == 0o600, oct(os.stat(path).st_mode)
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    assert text.startswith("\x1b[0m") and text.endswith("\x1b[0m"), repr(text[-40:])
    return text


def saved_document(number):
    subprocess.check_call([sys.executable, "-m", "json.tool", SESSION], stdout=subprocess.DEVNULL)
    with open(SESSION, encoding="utf-8") as f:
        doc = json.load(f)
    panes = check_tree(doc)
    files = sorted(os.listdir(os.path.join(SUPPORT, "scrollback")))
    assert files == sorted(p["scrollbackFile"] for p in panes), (files, panes)
    # Every shell heard its hang-up after this very save was on disk. The watchers are no children
    # of the app, which need not wait for them: they may still be writing when it has gone.
    wait_for(lambda: len([n for n in os.listdir(HOME) if n.startswith("hup-")]) >= 3, 30,
             f"every watcher to record its hang-up in run {number}")
    for name in os.listdir(HOME):
        if name.startswith("hup-"):
            with open(os.path.join(HOME, name)) as f:
                assert sorted(f.read().split()) == files, f"run {number}: {name} saw an older save"
    assert len([n for n in os.listdir(HOME) if n.startswith("hup-")]) == 3, "every shell was hung up"
    return [scrollback(p) for p in panes]


def main():
    os.makedirs(HOME)
    os.makedirs(SUPPORT, mode=0o700)
    for rc in (".bashrc", ".bash_profile"):
        with open(os.path.join(HOME, rc), "w") as f:
            f.write(BASHRC)
    with open(SESSION, "w") as f:
        json.dump(SEED, f)

    run(1, 3, typed="echo typed-marker-one")
    texts = saved_document(1)
    assert all(re.search(r"marker-run1-[0-9A-F]{8}", t) for t in texts), texts
    assert "typed-marker-one\r\n" in texts[2], "the focused lower-right pane took the typing"
    assert os.stat(SUPPORT).st_mode & 0o777 == 0o700

    run(2, 3)
    for before, after in zip(texts, saved_document(2)):
        old = re.search(r"marker-run1-[0-9A-F]{8}", before).group(0)
        assert old in after and "marker-run2-" in after, after
        assert after.index(old) < after.index("marker-run2-"), "old text stands above the new prompt"
        assert "\r\nmarker-run2-" in after, "the new shell starts on a line of its own"
    shutil.rmtree(ROOT)
    print("PASS")


if __name__ == "__main__":
    run_main(main, ROOT)
