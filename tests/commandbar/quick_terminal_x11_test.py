#!/usr/bin/env python3
"""The quick terminal of the real app on an X server of its own.

The global hot key (xdotool key super+alt+t) shows it centred on the screen holding the pointer,
its top 12 % of the screen's height below the top, also while the app's own window has the keys;
pressing it again hides it. Its shell's exit takes the panel away and the next press starts a new
one. A quit asked from it and cancelled leaves it the keyboard. It never reaches the saved session. (The choice between two screens is tested offscreen.)
With --layout, the server's keymap holds that layout alone from the start (a Russian one has no
Latin T): the hot key is then the key in the T key's place, pressed while no window of the app
has the keys, and only showing is tried.
Usage: quick_terminal_x11_test.py <app> [--layout name] [screenshot folder]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from app_run import fail, wait_for  # noqa: E402

ARGS = sys.argv[1:]
LAYOUT = None
if "--layout" in ARGS:
    at = ARGS.index("--layout")
    LAYOUT = ARGS[at + 1]
    del ARGS[at:at + 2]
APP = os.path.abspath(ARGS[0])
SHOTS = ARGS[1] if len(ARGS) > 1 else None
# The key in the T key's place, by the keysym the layout puts there.
HOT_KEY = "super+alt+" + ("Cyrillic_ie" if LAYOUT == "ru" else "t")
ROOT = tempfile.mkdtemp(prefix="oqt", dir="/tmp")
HOME, DATA, CONFIG = (os.path.join(ROOT, n) for n in ("h", "d", "c"))
SESSION = os.path.join(DATA, "orvanel", "session.json")
WIDTH, HEIGHT, PANEL = 1280, 800, (760, 420)



def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.split()


def panel():
    """The shown quick terminal's window id, or None."""
    found = xdotool("search", "--onlyvisible", "--name", "^Quick Terminal$")
    return found[0] if found else None


def geometry(window):
    info = subprocess.check_output(["xwininfo", "-id", window], text=True)
    field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


EXPECTED = ((WIDTH - PANEL[0]) // 2, round(0.12 * HEIGHT), PANEL[0], PANEL[1])


def press_at(x, y):
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("key", HOT_KEY)


def main():
    for d in (HOME, DATA, CONFIG):
        os.makedirs(d)
    with open(os.path.join(HOME, ".bashrc"), "w") as f:
        f.write("PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n")
    read, write = os.pipe()
    # No reset when a client leaves: the keymap set below must outlive setxkbmap.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0", f"{WIDTH}x{HEIGHT}x24"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = ":" + os.read(read, 16).decode().strip()
    os.environ["DISPLAY"] = display
    env = dict(os.environ, HOME=HOME, XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=CONFIG, SHELL="/bin/bash",
               QT_QPA_PLATFORM="xcb", ORVANEL_STILL_CHROME="1")
    env.pop("XDG_RUNTIME_DIR", None)
    app = None
    try:
        if LAYOUT:
            subprocess.run(["setxkbmap", "-layout", LAYOUT], check=True)
        app = subprocess.Popen([APP], env=env, cwd=HOME, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "Orvanel"), 60, "the main window")
        time.sleep(1)

        if LAYOUT:
            # The keys go to no window of the app, so only the grab sees them.
            root = re.search(r"Window id: (0x[0-9a-f]+)", subprocess.check_output(["xwininfo", "-root"], text=True)).group(1)
            xdotool("windowfocus", root)
            press_at(WIDTH - 20, HEIGHT - 20)
            wait_for(panel, 10, "the quick terminal from the key in the T key's place")
            app.send_signal(signal.SIGTERM)
            out, _ = app.communicate(timeout=30)
            if b"hot key" in out:
                fail(out.decode(errors="replace"))
            print("ok")
            return

        main_window = xdotool("search", "--onlyvisible", "--name", "Orvanel")[0]
        xdotool("windowfocus", "--sync", main_window)
        press_at(900, 600)
        first = wait_for(panel, 10, "the quick terminal")
        if geometry(first) != EXPECTED:
            fail(f"placed at {geometry(first)} instead of {EXPECTED}")
        if SHOTS:
            time.sleep(1)
            subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "quick-terminal.png")])

        xdotool("key", HOT_KEY)
        wait_for(lambda: panel() is None, 10, "the second press to hide it")

        press_at(200, 200)
        shown = wait_for(panel, 10, "the quick terminal again")
        if shown != first:
            fail("a second panel was made while the first shell runs")
        if geometry(shown) != EXPECTED:
            fail(f"shown again at {geometry(shown)} instead of {EXPECTED}")

        time.sleep(1.5)  # the shell reads its start-up files
        # A quit asked from the quick terminal and cancelled gives it the keyboard back: the keys
        # typed next go to whatever window has the focus, and they must reach its shell.
        xdotool("key", "super+q")
        wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Quit Orvanel\\?$"), 10, "the quit panel")
        xdotool("key", "Escape")
        wait_for(lambda: not xdotool("search", "--onlyvisible", "--name", "^Quit Orvanel\\?$"), 10, "the panel to go")
        if panel() != shown:
            fail("the quick terminal did not come back after the quit was cancelled")
        time.sleep(0.5)
        xdotool("type", "--delay", "30", "exit\n")
        wait_for(lambda: panel() is None, 15, "the panel to go with its shell, exit typed after the cancelled quit")
        xdotool("key", HOT_KEY)
        fresh = wait_for(panel, 10, "a fresh quick terminal")
        if geometry(fresh) != EXPECTED:
            fail(f"fresh panel: {geometry(fresh)}")

        app.send_signal(signal.SIGTERM)
        out, _ = app.communicate(timeout=30)
        with open(SESSION, encoding="utf-8") as f:
            saved = f.read()
        json.loads(saved)
        if "Quick Terminal" in saved:
            fail("the quick terminal reached the session file")
        if b"hot key is held" in out:
            fail("the grab failed: " + out.decode(errors="replace"))
    finally:
        if app and app.poll() is None:
            app.kill()
            app.wait()
        xvfb.terminate()
        shutil.rmtree(ROOT, ignore_errors=True)
    print("ok")


main()
