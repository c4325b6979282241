"""scripts/check-module-deps over small trees, one fault each.

Usage: check_module_deps_test.py PATH_TO_CHECK_MODULE_DEPS
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else None

# Two sound modules: low (headers only of its own) and high, whose header
# includes low and whose source includes re2.
SOUND = {
    "src/low/CMakeLists.txt": "vtr_module(low)\n",
    "src/low/low.h": "#include <string>\n",
    "src/low/low.cc": '#include "low/low.h"\n',
    "src/high/CMakeLists.txt": "vtr_module(high PUBLIC vtr_low PRIVATE PkgConfig::RE2)\n",
    "src/high/high.h": '#include "low/low.h"\n',
    "src/high/high.cc": '#include "high/high.h"\n#include <re2/re2.h>\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as top:
        for name, text in files.items():
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, top], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckModuleDeps(unittest.TestCase):
    def test_sound_tree_passes(self):
        code, out = run(SOUND)
        self.assertEqual(code, 0, out)

    def test_each_fault_is_named(self):
        cases = [
            ("undeclared module",
             {"src/high/CMakeLists.txt": "vtr_module(high PRIVATE PkgConfig::RE2)\n"},
             "src/high: includes vtr_low but does not declare it"),
            ("undeclared library",
             {"src/high/CMakeLists.txt": "vtr_module(high PUBLIC vtr_low)\n"},
             "src/high: includes PkgConfig::RE2 but does not declare it"),
            ("private where a header needs it",
             {"src/high/CMakeLists.txt": "vtr_module(high PRIVATE vtr_low PkgConfig::RE2)\n"},
             "src/high: its headers include vtr_low, which must be PUBLIC"),
            ("public where only sources need it",
             {"src/high/CMakeLists.txt": "vtr_module(high PUBLIC vtr_low PkgConfig::RE2)\n"},
             "src/high: only its sources include PkgConfig::RE2, which must be PRIVATE"),
            ("declared but unused",
             {"src/low/CMakeLists.txt": "vtr_module(low PRIVATE PkgConfig::CURL)\n"},
             "src/low: declares PkgConfig::CURL but includes none of its headers"),
            ("a module below includes one above",
             {"src/low/low.cc": '#include "low/low.h"\n#include "high/high.h"\n',
              "src/low/CMakeLists.txt": "vtr_module(low PRIVATE vtr_high)\n"},
             "include loop: src/high -> src/low -> src/high"),
        ]
        for name, change, fault in cases:
            with self.subTest(name):
                code, out = run({**SOUND, **change})
                self.assertEqual(code, 1, out)
                self.assertIn(fault, out.splitlines())


if __name__ == "__main__":
    unittest.main()
