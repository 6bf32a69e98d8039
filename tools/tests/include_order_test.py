#!/usr/bin/env python3
"""Cases of the renderer's include-order check over small trees made on the spot."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import include_order  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


class IncludeOrderTest(unittest.TestCase):
    # (what, files, expected number of findings, a text each finding holds)
    CASES = [
        ("down the stack and inside a room",
         {"renderer/dl/state.h": '#include "renderer/dl/rdp.h"\n#include "renderer/guest/tile.h"\n'
                                 '#include "renderer/math/vector.h"\n#include <vector>\n#include "rhi/render_types.h"\n',
          "renderer/app/application.cpp": '#include "renderer/pipeline/present_queue.h"\n'},
         0, ""),
        ("one step up",
         {"renderer/textures/texture_map.h": '#include "renderer/dl/rdp.h"\n'},
         1, "renderer/textures/texture_map.h:1: renderer/textures/ includes renderer/dl/, which is above it"),
        ("up from the bottom to the top, spaced",
         {"renderer/math/matrix.cpp": '\n  #  include "renderer/inspector/presets.h"\n'},
         1, "renderer/math/matrix.cpp:2:"),
        ("a room beside it",
         {"renderer/adapter/zaph_context.cpp": '#include "renderer/inspector/inspector.h"\n'},
         1, "stands beside it"),
        ("the adapter reaches the renderer through the application and the core only",
         {"renderer/adapter/zaph_context.cpp": '#include "renderer/app/application.h"\n#include "renderer/core/switches.h"\n'
                                               '#include "renderer/adapter/zaph_context.h"\n#include "renderer/dl/state.h"\n'
                                               '#include "renderer/guest/rdram.h"\n'},
         2, "it reaches the renderer only through renderer/app/ and renderer/core/"),
        ("a room with no place in the stack",
         {"renderer/pipeline/x.cpp": '#include "renderer/elsewhere/y.h"\n'},
         1, "no place in the stack"),
        ("a file in a room with no place",
         {"renderer/elsewhere/y.h": '#include "renderer/math/vector.h"\n'},
         1, "renderer/elsewhere/ has no place"),
        ("tests, benchmarks and fuzzers may reach up",
         {"renderer/core/tests/a_test.cpp": '#include "renderer/dl/tests/harness.h"\n',
          "renderer/pipeline/bench/b.cpp": '#include "renderer/app/application.h"\n',
          "renderer/textures/fuzz/c.cpp": '#include "renderer/dl/state.h"\n'},
         0, ""),
        ("commented and system includes are not includes of a room",
         {"renderer/guest/vi.h": '// #include "renderer/app/application.h"\n#include <renderer/app/x.h>\n'},
         0, ""),
    ]

    def test_cases(self):
        for what, files, count, text in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                problems = include_order.check(root)
                self.assertEqual(len(problems), count, problems)
                for problem in problems:
                    self.assertIn(text, problem)

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"renderer/dl/state.h": '#include "renderer/pipeline/present_entry.h"\n'})
            sys.argv = ["include_order.py", root]
            self.assertEqual(include_order.main(), 1)
            os.remove(os.path.join(root, "renderer/dl/state.h"))
            self.assertEqual(include_order.main(), 0)


if __name__ == "__main__":
    unittest.main()
