#!/usr/bin/env python3
"""Time from starting the program to the launcher's first drawn frame.

Starts the program five times (or --runs), each under its own private X server and with an empty
data folder of its own, so every run opens the launcher as a first start does. A run's time ends
when the screen first holds a pixel that is not black. Prints each run, the median and the median
against the 1.5 s limit.

One more run, under `perf record` (not timed: sampling slows it), splits the start-up's CPU time
among its steps by the functions on each sample's stack: device, pipelines, fonts, UI documents
drawing frames and the rest, all threads up to the first drawn frame.

    tools/startup_bench.py [--program build/ci/shell/program/vornak2-ondrith] [--runs 5] [--no-steps]
"""
import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LIMIT_SECONDS = 1.5
SCREEN = (1920, 1080)

# The start-up steps by the functions that do them, the first that matches a sample's stack taking
# the sample (pipelines made for the UI count as pipelines, font loading for a document as fonts).
STEPS = [
    ("pipelines", re.compile(r"BuiltinPipelines|ShaderLibrary|RasterShaderCache|create\w*Pipeline|"
                             r"vkCreate\w*Pipelines")),
    ("device", re.compile(r"createDevice|vkCreateInstance|vkCreateDevice|vkEnumeratePhysicalDevices|"
                          r"createSwapChain|vkCreateSwapchain")),
    ("fonts", re.compile(r"FontEngine|FontFace|FT_|register_primary_font")),
    ("UI documents", re.compile(r"uie::|zoviui::")),
    ("drawing frames", re.compile(r"PipelineStages::updateScreen|FrameStages|present", re.IGNORECASE)),
]
# Threads of the software rasteriser run code made at run time, which has no symbols: their samples
# are the drawing of frames.
RASTERISER_THREAD = re.compile(r"^\s*llvmpipe")


class X11:
    """The few calls of the X client library needed to read the screen back."""

    def __init__(self):
        path = ctypes.util.find_library("X11")
        if path is None:
            raise SystemExit("startup bench: the X client library is not installed")
        x = ctypes.cdll.LoadLibrary(path)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x

    def open(self, display):
        return self.x.XOpenDisplay(display.encode())

    def close(self, handle):
        self.x.XCloseDisplay(handle)

    def drawn(self, handle):
        """Whether any pixel of the screen is other than black."""
        root = self.x.XDefaultRootWindow(handle)
        image = self.x.XGetImage(handle, root, 0, 0, SCREEN[0], SCREEN[1], 0xFFFFFF, 2)  # ZPixmap
        if not image:
            return False
        # XImage: width, height, xoffset, format, data (a pointer), ... bytes_per_line at offset 44.
        fields = ctypes.cast(image, ctypes.POINTER(ctypes.c_int))
        height = fields[1]
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        bytes_per_line = fields[11]
        pixels = ctypes.string_at(data, bytes_per_line * height)
        self.x.XDestroyImage(image)
        return pixels.count(0) != len(pixels)


def free_display():
    for n in range(130, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("startup bench: no free X display number")


def one_run(x11, program, timeout, profile=None, screenshot=None):
    display = free_display()
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp",
                               "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="startup-bench-")
    child = None
    handle = None
    try:
        for _ in range(100):
            handle = x11.open(display)
            if handle:
                break
            time.sleep(0.05)
        if not handle:
            raise SystemExit(f"startup bench: the X server on {display} did not start")
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), SDL_AUDIODRIVER="dummy")
        command = [program]
        if profile is not None:
            command = ["perf", "record", "-q", "-k", "mono", "-F", "499", "--call-graph", "dwarf,8192", "-o", profile,
                       "--"] + command
        start = time.monotonic()
        child = subprocess.Popen(command, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(home, "stderr.txt"), "w"))
        while time.monotonic() - start < timeout:
            if x11.drawn(handle):
                if screenshot:
                    subprocess.run(["import", "-display", display, "-window", "root", screenshot], check=False)
                return (time.monotonic() - start) if profile is None else (start, time.monotonic())
            if child.poll() is not None:
                sys.stderr.write(open(os.path.join(home, "stderr.txt")).read())
                raise SystemExit(f"startup bench: the program ended with {child.returncode} before drawing")
            time.sleep(0.005)
        raise SystemExit(f"startup bench: nothing drawn within {timeout:.0f} s")
    finally:
        if child is not None and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        if handle:
            x11.close(handle)
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


def step_shares(x11, program, timeout):
    """CPU samples of one start-up to its first drawn frame, counted by step."""
    if shutil.which("perf") is None:
        print("start-up steps: perf is not installed (tools/setup.sh installs it)")
        return
    folder = tempfile.mkdtemp(prefix="startup-profile-")
    try:
        data = os.path.join(folder, "perf.data")
        start, drawn = one_run(x11, program, timeout, profile=data)
        script = subprocess.run(["perf", "script", "-i", data, "-F", "comm,time,ip,sym", "--ns"], capture_output=True,
                                text=True, errors="replace")
        counts = {name: 0 for name, _ in STEPS}
        counts["the rest"] = 0
        total = 0
        for block in script.stdout.split("\n\n"):
            lines = [line for line in block.strip().splitlines() if line.strip()]
            if not lines:
                continue
            stamp = re.search(r"(\d+\.\d+):", lines[0])
            if stamp is None or not start <= float(stamp.group(1)) <= drawn:
                continue
            stack = "\n".join(lines[1:])
            total += 1
            if RASTERISER_THREAD.match(lines[0]):
                counts["drawing frames"] += 1
                continue
            for name, pattern in STEPS:
                if pattern.search(stack):
                    counts[name] += 1
                    break
            else:
                counts["the rest"] += 1
        if total == 0:
            print("start-up steps: no samples before the first frame")
            return
        shares = ", ".join(f"{name} {100.0 * n / total:.0f}%" for name, n in counts.items())
        print(f"start-up steps, share of {total} CPU samples up to the first drawn frame: {shares}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(root, "build/ci/shell/program/vornak2-ondrith"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--screenshot", help="save the screen as the first run found it drawn to this PNG")
    parser.add_argument("--no-steps", action="store_true", help="skip the profiled run that splits the steps")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        raise SystemExit(f"startup bench: no program at {args.program} (build the vornak2-ondrith target)")
    x11 = X11()
    times = []
    for i in range(args.runs):
        seconds = one_run(x11, os.path.abspath(args.program), args.timeout,
                          screenshot=args.screenshot if i == 0 else None)
        times.append(seconds)
        print(f"run {i + 1}: {seconds:.3f} s to the launcher's first drawn frame", flush=True)
    median = statistics.median(times)
    print(f"start to the launcher's first drawn frame: median {median:.3f} s of {len(times)} runs, "
          f"{median / LIMIT_SECONDS:.2f} of the {LIMIT_SECONDS} s limit", flush=True)
    if not args.no_steps:
        step_shares(x11, os.path.abspath(args.program), args.timeout)


if __name__ == "__main__":
    main()
