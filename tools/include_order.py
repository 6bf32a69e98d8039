#!/usr/bin/env python3
"""Checks that every #include between the renderer's rooms points down its library stack.

The rooms are the renderer's folders, listed lowest first; each folder holds the libraries of
one step of the stack (core: the core utilities, the shader library and the render hooks;
pipeline: interpolation and the frame pipeline; app: the window, the application and the
pipeline stages). A product file may include its own room and the rooms below it; rooms on
one step (the adapter and the inspector) do not include each other, and the adapter reaches the
renderer only through the application and the core. Tests, benchmarks and fuzzers are left out:
they may reach for the test support of any room.

Usage: include_order.py [repository root]. Prints each upward include and exits with 1 if
there is one, 0 otherwise.
"""

import os
import re
import sys

# Lowest first; the rooms of one entry stand on the same step.
STACK = [
    ["math"],
    ["core"],
    ["guest"],
    ["framebuffers"],
    ["textures"],
    ["dl"],
    ["pipeline"],
    ["app"],
    ["adapter", "inspector"],
]

# Rooms that include no other rooms than their own and the ones named.
ONLY = {
    "adapter": ["app", "core"],
}

# Folders inside a room that hold no product code.
NOT_PRODUCT = {"tests", "bench", "fuzz"}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s+"renderer/([^/"]+)/[^"]*"')


def step_of(room):
    for step, rooms in enumerate(STACK):
        if room in rooms:
            return step
    return None


def check(root):
    renderer = os.path.join(root, "renderer")
    problems = []
    for dirpath, dirnames, filenames in os.walk(renderer):
        relative = os.path.relpath(dirpath, renderer)
        parts = [] if relative == "." else relative.split(os.sep)
        dirnames[:] = sorted(d for d in dirnames if d not in NOT_PRODUCT)
        if not parts:
            continue
        room = parts[0]
        room_step = step_of(room)
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            shown = os.path.relpath(path, root)
            if room_step is None:
                problems.append(f"{shown}: the room renderer/{room}/ has no place in the stack")
                break
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    target_step = step_of(target)
                    if target_step is None:
                        problems.append(f"{shown}:{number}: includes renderer/{target}/, which has no place in the stack")
                    elif target_step > room_step:
                        problems.append(f"{shown}:{number}: renderer/{room}/ includes renderer/{target}/, which is above it")
                    elif target_step == room_step and target != room:
                        problems.append(f"{shown}:{number}: renderer/{room}/ includes renderer/{target}/, which stands beside it")
                    elif room in ONLY and target != room and target not in ONLY[room]:
                        named = " and ".join(f"renderer/{r}/" for r in ONLY[room])
                        problems.append(f"{shown}:{number}: renderer/{room}/ includes renderer/{target}/; it reaches the "
                                        f"renderer only through {named}")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) point up the renderer's stack")
        return 1
    print("every include in the renderer points down its stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())
