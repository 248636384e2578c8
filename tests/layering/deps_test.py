"""tools/deps on small trees: which includes pass and which fail the check."""
import os
import subprocess
import sys
import tempfile
import unittest

DEPS = sys.argv.pop(1)

# The C interface and a few internals every planted tree has.
BASE = {
    "core/capi/kel.h": "",
    "core/capi/surface.hpp": '#include "capi/kel.h"\n#include "vt/grid.hpp"\n',
    "core/vt/grid.hpp": '#include "support/log.hpp"\n',
    "core/support/log.hpp": "",
    "app/pane/view.hpp": "",
    "cli/main.cpp": "",
}


def run_deps(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**BASE, **files}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return subprocess.run([sys.executable, DEPS, "--root", root], capture_output=True, text=True)


class DepsCheck(unittest.TestCase):
    def test_includes(self):
        cases = [
            # file, its text, whether the check passes, a text the fault names
            ("app/pane/view.cpp", '#include "capi/kel.h"\n#include "pane/view.hpp"\n', True, ""),
            ("app/pane/view.cpp", '#include "vt/grid.hpp"\n', False, "core/capi/*.h"),
            ("app/pane/view.cpp", '#include "capi/surface.hpp"\n', False, "core/capi/*.h"),
            ("app/pane/view.cpp", '#include "core/support/log.hpp"\n', False, "core/capi/*.h"),
            ("app/pane/view.cpp", '#include "../../core/vt/grid.hpp"\n', False, "core/capi/*.h"),
            ("app/pane/view.cpp", '#include "../../cli/main.cpp"\n', False, "nothing of the cli"),
            ("core/support/log.cpp", '#include "../../app/pane/view.hpp"\n', False, "nothing of the app"),
            ("cli/main.cpp", '#include "../app/pane/view.hpp"\n', False, "the cli includes nothing"),
            ("core/support/log.cpp", '#include "vt/grid.hpp"\n', False, "include cycle"),
            ("core/vt/grid.cpp", '#include "support/log.hpp"\n', True, ""),
            ("core/vt/grid.cpp", '#include "capi/surface.hpp"\n', False, "core/capi <-> core/vt"),
            ("core/vt/grid.cpp", '#include <capi/surface.hpp>\n#include "missing.hpp"\n', True, ""),
        ]
        for path, text, passes, fault in cases:
            with self.subTest(path=path, text=text):
                result = run_deps({path: text})
                self.assertEqual(result.returncode == 0, passes, result.stderr)
                self.assertIn(fault, result.stderr)

    def test_prints_the_folder_graph(self):
        result = run_deps({})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("core/capi -> core/vt\n", result.stdout)
        self.assertIn("core/vt -> core/support\n", result.stdout)
        self.assertIn("core/support -> (nothing)\n", result.stdout)


if __name__ == "__main__":
    unittest.main()
