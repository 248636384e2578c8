#!/usr/bin/env python3
"""A live test program leaves nothing in the temporary folder: the quiet home its shells start in
goes when the program ends. Usage: live_home_test.py <live test program> <test filter>"""
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM, FILTER = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp(prefix="olh", dir="/tmp")  # short: the control socket lives below
runtime = tempfile.mkdtemp(prefix="olr", dir="/tmp")  # else Qt makes one in the temporary folder
try:
    env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=runtime)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    run = subprocess.run([PROGRAM, "--gtest_filter=" + FILTER], env=env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit("the live test failed:\n" + run.stdout[-2000:] + run.stderr[-2000:])
    left = sorted(os.listdir(tmp))
    if left:
        sys.exit("left in the temporary folder: " + ", ".join(left))
    print("nothing left behind")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(runtime, ignore_errors=True)
