#!/usr/bin/env python3
"""The official MCP client test against the real app: starts the app on the X server with its own
HOME and XDG folders, waits for its control socket, runs the client test with
ORVANEL_TEST_APP_SOCKET pointing there, and ends the app.

usage: app_sdk_run.py <app> <orvanel-cli> <mcp_client_test.mjs> <build dir>
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APP, CLI, CLIENT_TEST, BUILD = sys.argv[1:5]


def main():
    root = tempfile.mkdtemp(prefix="osdk", dir="/tmp")  # short: the socket path must fit
    home, data, config = (os.path.join(root, n) for n in ("h", "d", "c"))
    for folder in (home, data, config):
        os.makedirs(folder, mode=0o700)
    with open(os.path.join(home, ".bashrc"), "w") as rc:
        rc.write("PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data, XDG_CONFIG_HOME=config, SHELL="/bin/bash")
    env.pop("ORVANEL_SOCKET", None)
    socket = os.path.join(data, "orvanel", "control.sock")
    app = subprocess.Popen([APP], env=env, stdin=subprocess.DEVNULL)
    try:
        end = time.time() + 60
        while not os.path.exists(socket):
            if app.poll() is not None:
                print("FAIL: the app ended before its control socket appeared")
                return 1
            if time.time() > end:
                print("FAIL: no control socket at", socket)
                return 1
            time.sleep(0.1)
        client_env = dict(env, ORVANEL_CLI=CLI, ORVANEL_BUILD_DIR=BUILD, ORVANEL_TEST_APP_SOCKET=socket)
        return subprocess.run(["node", CLIENT_TEST], env=client_env, timeout=240).returncode
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
