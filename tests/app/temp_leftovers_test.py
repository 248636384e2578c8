#!/usr/bin/env python3
"""The real app leaves nothing in its temporary folder or its runtime folder, neither when it quits
nor when it is killed. Each pane's shell shows a kitty image from a temporary file first, so the
pane has drawn and read a file before the app goes. Usage: temp_leftovers_test.py <app>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from app_run import fail, wait_for

APP = sys.argv[1]
ROOT = tempfile.mkdtemp(prefix="otl", dir="/tmp")  # short: the control socket lives below
HOME, DATA, CONFIG, TMP, RUNTIME = (os.path.join(ROOT, n) for n in ("h", "d", "c", "t", "r"))

# No here-document: bash would make its own file in TMPDIR.
BASHRC = r"""PS1='$ '
unset PROMPT_COMMAND
HISTFILE=/dev/null
img=$TMPDIR/tty-graphics-protocol-$$.rgba
head -c 1024 /dev/zero | tr '\0' '\377' > "$img"
printf '\033_Ga=T,t=t,f=32,s=16,v=16;%s\033\\' "$(printf %s "$img" | base64 -w0)"
echo
touch ~/shown-$$
"""


def left(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, dirs, files in os.walk(folder) for n in dirs + files)


def run(how):
    for d in (TMP, RUNTIME):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d, mode=0o700)
    for name in os.listdir(HOME):
        if name.startswith("shown-"):
            os.remove(os.path.join(HOME, name))
    env = dict(os.environ, HOME=HOME, XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=CONFIG, SHELL="/bin/bash",
               TMPDIR=TMP, XDG_RUNTIME_DIR=RUNTIME, QT_QPA_PLATFORM="xcb")
    app = subprocess.Popen([APP], env=env, cwd=HOME, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(n.startswith("shown-") for n in os.listdir(HOME)), 60, "a pane's shell to show its image")
        wait_for(lambda: not [n for n in os.listdir(TMP) if n.startswith("tty-graphics-protocol-")], 30,
                 "the app to take the image's temporary file")
        time.sleep(1)  # the image reaches the screen
        app.send_signal(how)
        app.wait(30)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
    # The pane's shell hears its hang-up once the app is gone, and a loaded machine may take a
    # while to run it to its end.
    for name, folder in (("temporary", TMP), ("runtime", RUNTIME)):
        end = time.time() + 10
        while left(folder) and time.time() < end:
            time.sleep(0.1)
        if left(folder):
            fail("after %s, left in the %s folder: %s" % (signal.Signals(how).name, name, ", ".join(left(folder))))


def main():
    os.makedirs(HOME)
    for rc in (".bashrc", ".bash_profile"):  # the pane's shell may be a login shell
        with open(os.path.join(HOME, rc), "w") as f:
            f.write(BASHRC)
    try:
        run(signal.SIGTERM)
        run(signal.SIGKILL)
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
    print("nothing left behind")


main()
