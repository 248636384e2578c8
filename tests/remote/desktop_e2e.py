#!/usr/bin/env python3
"""The installed app driven from outside, in a throw-away HOME, on an X server and a session bus
of its own: xdg-open of an orvanel: link, every intent over gdbus, and updates from a local feed
(python3 -m http.server on 127.0.0.1) that install and relaunch, or are refused with the running
version untouched.

desktop_e2e.py BUILD_DIR TEST_PROGRAM SIGNER KEYFILE
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def reexec_on_own_display_and_bus():
    if os.environ.get("ORVANEL_E2E_INSIDE"):
        return
    env = dict(os.environ, ORVANEL_E2E_INSIDE="1")
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", "dbus-run-session", "--", sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd, env=env))


def wait_for(predicate, timeout=20.0, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.count += 1


def control(home, request):
    path = os.path.join(home, ".local/share/orvanel/control.sock")
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(path)
            s.sendall((json.dumps(request) + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data)
    except OSError:
        return None


def terminal_count(home):
    reply = control(home, {"method": "list"})
    return len(reply["terminals"]) if reply and "terminals" in reply else None


def gdbus(*args):
    cmd = ["gdbus", "call", "--session", "--dest", "org.orvanel.app", "--object-path", "/org/orvanel/app",
           "--method"] + list(args)
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    return p.returncode, p.stdout.strip(), p.stderr.strip()


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=20).stdout.strip()


class App:
    def __init__(self, env, program, log):
        self.log = open(log, "w")
        self.logpath = log
        self.proc = subprocess.Popen([program], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.logpath) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


def stop_pid(pid, program):
    """Ends a process that is not our child and waits until it has (a zombie has no program)."""
    if pid not in process_of(program):
        return
    os.kill(pid, signal.SIGTERM)
    if not wait_for(lambda: pid not in process_of(program), 10):
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: pid not in process_of(program), 10)


def main_window(pid):
    ids = xdotool("search", "--onlyvisible", "--pid", str(pid), "--name", ".").split()
    best, area = None, 0
    for wid in ids:
        geometry = xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=") for line in geometry.splitlines() if "=" in line)
        a = int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))
        if a > area:
            best, area = wid, a
    return best


def make_tree(root, version, marker, program, build):
    shutil.copytree(os.path.join(build, "install-check"), root, symlinks=True)
    shutil.copy2(program, os.path.join(root, "bin/orvanel"))
    with open(os.path.join(root, "share/orvanel/VERSION"), "w") as f:
        f.write(version + "\n")
    with open(os.path.join(root, "share/orvanel/marker"), "w") as f:
        f.write(marker)


def publish(served, kind, build, program, signer, key, port, version="0.2.0"):
    """A release of `kind` (good, badsig, truncated, dotdot) with a feed naming it 0.2.0."""
    tree = tempfile.mkdtemp(dir=served + "-trees")
    make_tree(os.path.join(tree, "t"), version, "new", program, build)
    tarball = os.path.join(served, "orvanel.tar.gz")
    subprocess.check_call([sys.executable, os.path.join(HERE, "make_release.py"), tarball, os.path.join(tree, "t"),
                           kind if kind == "dotdot" else "good"])
    subprocess.check_call([signer, "sign", key, tarball])
    if kind == "badsig":
        with open(tarball + ".sig", "r+b") as f:
            sig = bytearray(f.read())
            sig[0] ^= 1
            f.seek(0)
            f.write(sig)
    if kind == "truncated":
        with open(tarball, "rb") as f:
            data = f.read()
        with open(tarball, "wb") as f:
            f.write(data[: len(data) // 2])
    base = "http://127.0.0.1:%d/" % port
    feed = {"tag_name": "v0.2.0", "assets": [
        {"name": "orvanel.tar.gz", "browser_download_url": base + "orvanel.tar.gz"},
        {"name": "orvanel.tar.gz.sig", "browser_download_url": base + "orvanel.tar.gz.sig"}]}
    with open(os.path.join(served, "latest.json"), "w") as f:
        json.dump(feed, f)


def forget_last_check(home):
    """The next launch checks for updates again: an earlier run (also one that only quit, since
    a window going away runs the day's check at once) may have checked already today."""
    settings = os.path.join(home, ".config/orvanel/settings.ini")
    if not os.path.exists(settings):
        return
    with open(settings) as f:
        lines = [l for l in f if not l.startswith("lastUpdateCheck")]
    with open(settings, "w") as f:
        f.writelines(lines)


def click_install(pid):
    """Opens the update pill's menu and chooses its first item, "Install 0.2.0 and relaunch"."""
    wid = wait_for(lambda: main_window(pid), 10)
    if not wid:
        return False
    xdotool("windowactivate", "--sync", wid)
    # The pill sits right of the sidebar toggle, below the menu bar.
    xdotool("mousemove", "--window", wid, "150", "36", "click", "1")
    time.sleep(0.5)
    xdotool("key", "Down", "Return")
    return True


def process_of(program):
    """Pids of this user's processes whose program is `program`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == program:
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def main():
    reexec_on_own_display_and_bus()
    build, program, signer, key = sys.argv[1:5]
    failures = Failures()
    home = tempfile.mkdtemp(prefix="orvanel-e2e-")
    apps, others, server = [], [], None
    try:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CONFIG_HOME=home + "/.config",
                   XDG_CACHE_HOME=home + "/.cache", SHELL="/bin/sh")
        env.pop("XDG_DATA_DIRS", None)
        prefix = os.path.join(home, "opt/orvanel")
        # The installed layout, from the build's install rules.
        check = os.path.join(build, "install-check")
        shutil.rmtree(check, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", build, "--prefix", check], stdout=subprocess.DEVNULL)
        for path in ["bin/orvanel", "bin/orvanel-cli", "share/orvanel/terminfo", "share/orvanel/fonts",
                     "share/orvanel/VERSION", "share/applications/orvanel.desktop"]:
            failures.check(os.path.exists(os.path.join(check, path)), "installed " + path)
        make_tree(prefix, "0.1.0", "old", program, build)
        desktop = os.path.join(prefix, "share/applications/orvanel.desktop")
        with open(desktop) as f:
            entry = f.read().replace(check, prefix)
        os.makedirs(os.path.join(home, ".local/share/applications"))
        with open(os.path.join(home, ".local/share/applications/orvanel.desktop"), "w") as f:
            f.write(entry)
        failures.check("MimeType=x-scheme-handler/orvanel;" in entry, ".desktop claims the scheme")

        subprocess.check_call(["xdg-mime", "default", "orvanel.desktop", "x-scheme-handler/orvanel"], env=env)
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/orvanel"], env=env,
                               capture_output=True, text=True).stdout.strip()
        failures.check(query == "orvanel.desktop", "xdg-mime names orvanel.desktop (%s)" % query)

        served = os.path.join(home, "served")
        os.makedirs(served)
        os.makedirs(served + "-trees")
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", served], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = server.stdout.readline()
        port = int(line.split(" port ")[1].split()[0])
        env["ORVANEL_TEST_FEED"] = "http://127.0.0.1:%d/latest.json" % port
        installed = os.path.join(prefix, "bin/orvanel")

        # ---- links and intents, with no update on offer
        with open(os.path.join(served, "latest.json"), "w") as f:
            json.dump({"tag_name": "v0.1.0", "assets": []}, f)
        app = App(env, installed, os.path.join(home, "app1.log"))
        apps.append(app)
        failures.check(wait_for(lambda: terminal_count(home)) is not None, "app answers on its control socket")
        start = terminal_count(home)
        subprocess.run(["xdg-open", "orvanel://new"], env=env, timeout=30)
        failures.check(wait_for(lambda: terminal_count(home) == start + 1), "xdg-open orvanel://new opened a terminal")
        failures.check(app.proc.poll() is None and len(process_of(installed)) == 1,
                       "the second launch handed over and ended")
        # A link opened where there is no display (a login over ssh) still reaches the instance.
        n = terminal_count(home)
        headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        launch = subprocess.run([installed, "orvanel://new"], env=headless, timeout=30, capture_output=True)
        failures.check(launch.returncode == 0 and wait_for(lambda: terminal_count(home) == n + 1),
                       "a launch without a display handed its link over (status %d)" % launch.returncode)

        n = terminal_count(home)
        rc, out, err = gdbus("org.orvanel.Intents.NewTerminal", "")
        failures.check(rc == 0 and wait_for(lambda: terminal_count(home) == n + 1), "NewTerminal intent")
        n = terminal_count(home)
        # The quick terminal is a panel of its own, never one of the listed terminals.
        rc, out, err = gdbus("org.orvanel.Intents.ToggleQuickTerminal")
        shown = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Quick Terminal$"), 10)
        failures.check(rc == 0 and bool(shown) and terminal_count(home) == n, "ToggleQuickTerminal intent")
        gdbus("org.orvanel.Intents.ToggleQuickTerminal")
        rc, out, err = gdbus("org.orvanel.Intents.OpenBlockedAgent")
        failures.check(rc == 0 and "No agents are waiting on you." in out, "OpenBlockedAgent intent: " + out)
        rc, out, err = gdbus("org.orvanel.Intents.RunCommand", "ls\nrm -rf ~", "")
        failures.check(rc != 0 and "control characters" in err, "RunCommand refuses a line break")
        n = terminal_count(home)
        rc, out, err = gdbus("org.orvanel.Intents.RunCommand", "echo hi", "")
        alert = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Orvanel$"), 10)
        failures.check(rc == 0 and bool(alert), "RunCommand asks first")
        if alert:
            wid = alert.split()[-1]
            xdotool("windowactivate", "--sync", wid)
            xdotool("key", "--window", wid, "Return")
            time.sleep(0.5)
            failures.check(terminal_count(home) == n, "Return does not run it")
            xdotool("key", "--window", wid, "Escape")
            time.sleep(0.5)
            failures.check(terminal_count(home) == n, "Cancel runs nothing")
        n = terminal_count(home)
        rc, out, err = gdbus("org.freedesktop.Application.ActivateAction", "new-terminal", "[]", "{}")
        failures.check(rc == 0 and wait_for(lambda: terminal_count(home) == n + 1), "desktop action new-terminal")
        rc, out, err = gdbus("org.freedesktop.Application.ActivateAction", "blocked-agent", "[]", "{}")
        failures.check(rc == 0, "desktop action blocked-agent")
        app.stop()

        # ---- updates: each refused one leaves the running version as it was
        for kind in ["badsig", "truncated", "dotdot"]:
            forget_last_check(home)
            publish(served, kind, build, program, signer, key, port)
            app = App(env, installed, os.path.join(home, "update-%s.log" % kind))
            apps.append(app)
            wait_for(lambda: terminal_count(home) is not None)
            offered = wait_for(lambda: "update available: 0.2.0" in app.text(), 20)
            clicked = offered and click_install(app.proc.pid)
            refused = wait_for(lambda: "update failed:" in app.text(), 30)
            with open(os.path.join(prefix, "share/orvanel/marker")) as f:
                marker = f.read()
            failures.check(bool(clicked and refused) and app.proc.poll() is None and marker == "old",
                           "%s release refused, old version running (%s)" % (
                               kind, (app.text().split("update failed:")[-1].strip().splitlines() or [""])[0]))
            if kind == "dotdot":
                failures.check(not os.path.exists(os.path.join(home, "opt/escaped")), "nothing written outside")
            app.stop()

        forget_last_check(home)
        publish(served, "good", build, program, signer, key, port)
        app = App(env, installed, os.path.join(home, "update-good.log"))
        apps.append(app)
        wait_for(lambda: terminal_count(home) is not None)
        offered = wait_for(lambda: "update available: 0.2.0" in app.text(), 20)
        failures.check(bool(offered and click_install(app.proc.pid)), "good release offered")
        failures.check(wait_for(lambda: app.proc.poll() is not None, 30), "old version quit to relaunch")
        relaunched = wait_for(lambda: [p for p in process_of(installed) if p != app.proc.pid], 20)
        with open(os.path.join(prefix, "share/orvanel/marker")) as f:
            marker = f.read()
        failures.check(marker == "new" and bool(relaunched), "new version installed and relaunched")
        others.extend(relaunched or [])
        for pid in relaunched or []:
            failures.check(wait_for(lambda: terminal_count(home) is not None), "relaunched app answers")
        app.stop()
    finally:
        for a in apps:
            a.stop()
        # Not our child: until it has ended it may write its session into the home removed below.
        for pid in others:
            stop_pid(pid, installed)
        if server:
            server.kill()
        if failures.count == 0:
            shutil.rmtree(home, ignore_errors=True)
        else:
            print("kept", home)
    print("%d failure(s)" % failures.count)
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
