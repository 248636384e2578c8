#!/usr/bin/env python3
"""The real app on a broken desktop: a session bus that takes connections and never answers, and a
SHELL that names no program. The window shows, the control socket listens, the pane runs a shell
and says which, and the app quits on SIGTERM. Usage: hostile_env_test.py <app>
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

from app_run import run_main, wait_for

APP = sys.argv[1]
ROOT = tempfile.mkdtemp(prefix="ohe", dir="/tmp")  # short: the control socket lives below
HOME, DATA, CONFIG = (os.path.join(ROOT, n) for n in ("h", "d", "c"))
SUPPORT = os.path.join(DATA, "orvanel")

# The stand-in shell is the account's own; only bash reads this file.
PROFILE = r"""PS1='$ '
HISTFILE=/dev/null
echo "$SHELL" > ~/shell-ran
"""


def main():
    os.makedirs(HOME)
    with open(os.path.join(HOME, ".bash_profile"), "w") as f:
        f.write(PROFILE)
    # Listens and never reads: the kernel completes each connection for it.
    silent = socket.socket(socket.AF_UNIX)
    silent.bind(os.path.join(ROOT, "bus"))
    silent.listen(16)
    account_shell = pwd.getpwuid(os.getuid()).pw_shell
    env = dict(os.environ, HOME=HOME, XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=CONFIG, SHELL="/nonexistent/zsh",
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(ROOT, "bus"), QT_QPA_PLATFORM="xcb")
    env.pop("XDG_RUNTIME_DIR", None)
    app = subprocess.Popen([APP], env=env, cwd=HOME, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.pid), "--name",
                                         "^Orvanel$"], capture_output=True).returncode == 0, 60,
                 "the window on a session bus that never answers")
        wait_for(lambda: os.path.exists(os.path.join(SUPPORT, "control.sock")), 30, "the control socket")
        if os.path.basename(account_shell) == "bash":
            ran = os.path.join(HOME, "shell-ran")
            wait_for(lambda: os.path.exists(ran) and os.path.getsize(ran) > 0, 60, "the stand-in shell")
            with open(ran) as f:
                assert f.read().strip() == account_shell, "SHELL names the shell that runs"
        else:
            print("the account's shell is", account_shell, "- the shell's start is not checked")
        app.send_signal(signal.SIGTERM)
        out, _ = app.communicate(timeout=30)
    except BaseException:
        app.kill()
        raise
    text = out.decode(errors="replace")
    assert app.returncode == 0, f"exit {app.returncode}: {text}"
    assert "does not answer" in text, text
    if os.path.basename(account_shell) == "bash":
        assert "the shell \"/nonexistent/zsh\" cannot be run" in text, text
    shutil.rmtree(ROOT)
    print("PASS")


if __name__ == "__main__":
    run_main(main, ROOT)
