#!/usr/bin/python3
"""The window's controls as a screen reader meets them: the real app on an X server, its tree read
through the session's accessibility bus (at-spi2-core's bus launcher, started by D-Bus on demand).

Every control is looked up by its exact name and role; a button must carry a press action, and
pressing it there must do what a click does. Controls drawn only under the pointer or only for the
selected terminal are not showing otherwise. Labels follow renames and renumbering.
Usage: accessibility_bus_test.py <app>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from app_run import fail, wait_for  # noqa: E402

pyatspi = None  # imported once the accessibility bus is up: without one it aborts the process

APP = sys.argv[1]
# Set in the run on a session bus of its own.
PRIVATE_RUNTIME = "ORVANEL_A11Y_RUNTIME"
ROOT = os.path.join(os.environ.get(PRIVATE_RUNTIME, "/tmp"), "t")
HOME, DATA, CONFIG = (os.path.join(ROOT, n) for n in ("h", "d", "c"))
REPO, WORKTREE = os.path.join(ROOT, "repo"), os.path.join(ROOT, "wt")

SEED = """{"items": [
 {"folder": {"_0": {"name": "Work", "isExpanded": true, "colorIndex": 2, "children": [
   {"terminal": {"_0": {"name": "Terminal 1", "isExpanded": true, "focusedColumn": 0, "focusedRow": 0,
     "columns": [[{"weight": 1}, {"weight": 1}], [{"weight": 1}]]}}}]}}},
 {"terminal": {"_0": {"name": "Terminal 2", "isExpanded": false, "columns": [[{"weight": 1}]],
   "worktreePath": "%s", "worktreeBranch": "feature", "worktreeRepository": "%s"}}}]}""" % (WORKTREE, REPO)

BUTTON = "push button"


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def children(node):
    try:
        return [c for c in (node.getChildAtIndex(i) for i in range(node.childCount)) if c is not None]
    except Exception:
        return []


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def walk(node, out):
    try:
        count = node.childCount
    except Exception:
        return out
    out.append(node)
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, out)
    return out


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


class Tree:
    def __init__(self, pid):
        self.pid = pid

    def nodes(self):
        app = application(self.pid)
        return walk(app, []) if app else []

    def showing(self, name, role=BUTTON):
        """The nodes of that exact name and role a screen reader would announce now."""
        found = []
        for node in self.nodes():
            try:
                if node.name == name and node.getRoleName() == role and showing(node):
                    found.append(node)
            except Exception:
                continue
        return found

    def one(self, name, role=BUTTON, seconds=20):
        nodes = wait_for(lambda: self.showing(name, role), seconds, f"a showing {role} named {name!r}")
        if len(nodes) != 1:
            fail(f"{len(nodes)} showing {role}s named {name!r}")
        return nodes[0]

    def focused(self, name):
        """The text field of that name once it has the keyboard, so that typing reaches it."""
        field = self.one(name, role="text")
        wait_for(lambda: states(field) is not None and states(field).contains(pyatspi.STATE_FOCUSED), 20,
                 f"the keyboard in {name!r}")
        return field

    def gone(self, name, role=BUTTON, seconds=20):
        wait_for(lambda: not self.showing(name, role), seconds, f"{role} {name!r} to stop showing")

    def owner(self, label):
        """The showing row that holds the button of that name, shown or not."""
        def find():
            for node in self.nodes():
                try:
                    if showing(node) and any(c.name == label and c.getRoleName() == BUTTON for c in children(node)):
                        return node
                except Exception:
                    continue
            return None
        return wait_for(find, 20, f"the row that holds {label!r}")

    def pane_rows(self):
        """(row, the label of its close button) for each showing pane row, top to bottom."""
        rows = []
        for node in self.nodes():
            try:
                if not showing(node):
                    continue
                for child in children(node):
                    if child.name.startswith("Close Panel ") and child.getRoleName() == BUTTON:
                        rows.append((node, child.name))
            except Exception:
                continue
        return sorted(rows, key=lambda r: extents(r[0])[1])

    def menu_item(self, title):
        """The item of the app's menus with that title (shortcuts follow a tab), shown or not."""
        for node in self.nodes():
            try:
                if node.getRoleName() == "menu item" and node.name.split("\t")[0] == title:
                    return node
            except Exception:
                continue
        fail(f"no menu item {title!r}")

    def names(self, prefix, role=BUTTON):
        """The names of the showing nodes of that role (any role: None) that are the prefix or
        continue it after a space or a comma."""
        result = []
        for node in self.nodes():
            try:
                name = node.name
                if role is not None and node.getRoleName() != role:
                    continue
                if name.startswith(prefix) and name[len(prefix):len(prefix) + 1] in ("", " ", ",") and \
                        showing(node):
                    result.append(name)
            except Exception:
                continue
        return sorted(result)


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        fail(f"{node.name!r} has no press action, only {names}")
    action.doAction(names.index("Press"))


def hover(node):
    """Moves the pointer to the middle of the control, as a sighted user would before clicking."""
    x, y, w, h = extents(node)
    subprocess.check_call(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])


def park_pointer():
    """The pointer in the screen's far corner, away from the window."""
    width, height = subprocess.check_output(["xdotool", "getdisplaygeometry"]).split()
    subprocess.check_call(["xdotool", "mousemove", "--sync", str(int(width) - 1), str(int(height) - 1)])


def on_private_bus():
    """Runs this test again on a session bus of its own, whose accessibility bus listens in a runtime
    folder of its own: without one, every bus launcher of the user shares one socket path, and a
    launcher started elsewhere takes it over."""
    runtime = tempfile.mkdtemp(prefix="oab", dir="/tmp")  # short: the control socket lives below
    # An X server of its own that never resets: a shared one resets when its last client leaves (the
    # bus launcher's among them), and an app connecting just then is refused.
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0",
                             "1280x1024x24"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = os.read(read, 16).decode().strip()
    os.close(read)
    if not display:
        fail("no X server of its own (Xvfb -displayfd)")
    env = dict(os.environ, DISPLAY=":" + display, XDG_RUNTIME_DIR=runtime, **{PRIVATE_RUNTIME: runtime})
    env.pop("XAUTHORITY", None)
    try:
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), APP], env=env)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)
        shutil.rmtree(runtime, ignore_errors=True)


def start_accessibility_bus():
    query = ["dbus-send", "--session", "--print-reply", "--reply-timeout=20000", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"]
    wait_for(lambda: subprocess.run(query, capture_output=True).returncode == 0, 60,
             "the accessibility bus (at-spi2-core)")
    global pyatspi
    try:
        import pyatspi as module
    except ImportError:
        fail("pyatspi is missing (python3-pyatspi; tools/install-deps installs it)")
    pyatspi = module


def main():
    start_accessibility_bus()
    for d in (HOME, CONFIG):
        os.makedirs(d)
    os.makedirs(os.path.join(DATA, "orvanel"), mode=0o700)
    with open(os.path.join(DATA, "orvanel", "session.json"), "w") as f:
        f.write(SEED)
    for rc in (".bashrc", ".bash_profile"):
        with open(os.path.join(HOME, rc), "w") as f:
            f.write("PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n")
    git = ["git", "-c", "user.email=t@example.invalid", "-c", "user.name=t"]
    subprocess.check_call(git + ["init", "-q", REPO])
    subprocess.check_call(git + ["-C", REPO, "commit", "-q", "--allow-empty", "-m", "start"])
    subprocess.check_call(git + ["-C", REPO, "worktree", "add", "-q", "-b", "feature", WORKTREE])

    env = dict(os.environ, HOME=HOME, XDG_DATA_HOME=DATA, XDG_CONFIG_HOME=CONFIG, SHELL="/bin/bash",
               QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop(PRIVATE_RUNTIME)
    park_pointer()
    log_path = os.path.join(ROOT, "app.log")
    with open(log_path, "wb") as log:
        app = subprocess.Popen([APP], env=env, cwd=HOME, stdout=log, stderr=subprocess.STDOUT)
    try:
        check(Tree(app.pid))
    except SystemExit:
        # What a screen reader would have found, to see what was missing.
        for node in Tree(app.pid).nodes():
            try:
                if showing(node):
                    print("showing:", node.getRoleName(), repr(node.name))
            except Exception:
                continue
        with open(log_path, errors="replace") as f:
            print(f.read()[-4000:])
        raise
    finally:
        app.kill()
        app.wait(timeout=30)
    print("ok")


def check(tree):
    wait_for(lambda: application(tree.pid), 60, "the app on the accessibility bus")
    window = subprocess.check_output(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(tree.pid),
                                      "--name", "Orvanel$"]).split()[0]
    # Typing goes where a user's would, into the window with the keyboard.
    subprocess.check_call(["xdotool", "windowfocus", "--sync", window])
    # Always there: the window's own controls and the sidebar's foot.
    for name in ("Toggle Sidebar", "Close", "Minimize", "Zoom", "New Folder",
                 "Show only terminals that need you", "Show Panels"):
        tree.one(name)
    # The bar's square button and the row at the end of the tree.
    wait_for(lambda: len(tree.showing("New Terminal")) == 2, 20, "both New Terminal buttons")
    # The selected terminal shows its close button; the others only under the pointer.
    tree.one("Close Terminal 1")
    tree.gone("Close Terminal 2")
    # Drawn only under the pointer, so nothing to announce without it.
    for name in ("Close Panel 1", "Close Panel 2", "Close Panel 3", "Land Worktree Terminal 2"):
        tree.gone(name)

    # The rows are buttons too; pressing one is a click.
    tree.one("Folder Work")
    # Found by its buttons: its title follows its pane, which the hover's preview may start.
    hover(tree.owner("Close Terminal 2"))
    tree.one("Land Worktree Terminal 2")
    tree.one("Close Terminal 2")
    park_pointer()
    tree.gone("Land Worktree Terminal 2")
    press(tree.owner("Close Terminal 2"))
    tree.one("Close Terminal 2")
    tree.gone("Close Terminal 1")

    # The attention filter names what a press will do.
    press(tree.one("Show only terminals that need you"))
    press(tree.one("Show all terminals"))
    tree.one("Show only terminals that need you")

    # Pane rows: the close button of the third row under the pointer, then renumbering.
    press(tree.one("Folder Work"))
    tree.gone("Show Panels")
    # The sidebar builds its rows anew: the folder's row is another one now.
    press(tree.one("Folder Work"))
    tree.one("Show Panels")
    rows = wait_for(lambda: len(tree.pane_rows()) == 3 and tree.pane_rows(), 20, "three pane rows")
    if [label for _, label in rows] != ["Close Panel 1", "Close Panel 2", "Close Panel 3"]:
        fail(f"pane rows in reading order carry {[label for _, label in rows]}")
    hover(rows[2][0])
    press(tree.one("Close Panel 3"))
    park_pointer()
    rows = wait_for(lambda: len(tree.pane_rows()) == 2 and tree.pane_rows(), 20, "two pane rows")
    for index, (row, label) in enumerate(rows):
        if label != f"Close Panel {index + 1}":
            fail(f"pane row {index + 1} carries {label!r}")
        hover(row)
        tree.one(label)
    park_pointer()
    if tree.names("Close Panel"):
        fail(f"close buttons of pane rows without the pointer: {tree.names('Close Panel')}")

    # A terminal renamed: its row is announced by the new title; its close button keeps the
    # terminal's name, as the title is no name.
    row = tree.owner("Close Terminal 1")
    hover(row)
    subprocess.check_call(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    tree.focused("Tab title")
    subprocess.check_call(["xdotool", "key", "ctrl+a"])
    subprocess.check_call(["xdotool", "type", "--delay", "30", "builds"])
    subprocess.check_call(["xdotool", "key", "Return"])
    wait_for(lambda: tree.owner("Close Terminal 1").name == "builds", 20, "the renamed row's title")
    if tree.owner("Close Terminal 1").getRoleName() != BUTTON:
        fail("the terminal's row is no button")
    park_pointer()

    # A folder renamed is announced by its new name at once.
    press(tree.one("New Folder"))
    tree.one("Folder ")
    tree.focused("Folder name")
    subprocess.check_call(["xdotool", "type", "--delay", "30", "Logs"])
    tree.one("Folder Logs")
    subprocess.check_call(["xdotool", "key", "Return"])
    tree.one("Folder Logs")

    # Collapsed, the sidebar's rows and the window's toggle are gone, the strip's button is there.
    press(tree.one("Toggle Sidebar"))
    tree.gone("Folder Work")
    tree.gone("Show only terminals that need you")
    tree.gone("Toggle Sidebar")
    tree.gone("Close")
    wait_for(lambda: len(tree.showing("New Terminal")) == 1, 20, "the strip's New Terminal button alone")
    # The strip under the pointer brings up the floating sidebar with its own lights and toggle.
    hover(tree.one("Logs"))
    for name in ("Close", "Minimize", "Zoom", "Folder Work", "Show only terminals that need you"):
        tree.one(name)
    press(tree.one("Toggle Sidebar"))
    park_pointer()
    tree.one("Folder Work")
    wait_for(lambda: len(tree.showing("New Terminal")) == 2, 20, "both New Terminal buttons again")
    # From the keyboard: the sidebar's action, and back.
    subprocess.check_call(["xdotool", "key", "super+s"])
    tree.gone("Folder Work")
    subprocess.check_call(["xdotool", "key", "super+s"])
    tree.one("Folder Work")
    tree.one("Toggle Sidebar")

    # The quick terminal from the app's menu, closed by its own button.
    press(tree.menu_item("Quick Terminal"))
    press(tree.one("Close Quick Terminal"))
    tree.gone("Close Quick Terminal")

    # The theme studio's colour wells: one control each, the swatch under it no second one.
    press(tree.menu_item("Theme Picker"))
    press(tree.one("New theme from the selected one"))
    for index, name in ((0, "ANSI 0, black"), (3, "ANSI 3, yellow"), (8, "ANSI 8, bright black"),
                        (11, "ANSI 11, bright yellow"), (15, "ANSI 15, bright white")):
        tree.one(name)
        named = tree.names(f"ANSI {index}", role=None)
        if named != [name]:
            fail(f"ANSI {index} is announced as {named}")

if __name__ == "__main__":
    if PRIVATE_RUNTIME in os.environ:
        main()
    else:
        sys.exit(on_private_bus())
