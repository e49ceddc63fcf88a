#!/usr/bin/env python3
# Resident memory of the whole program around one large image layer: the
# program starts on a display of its own, Add Layer loads the picture (a
# 4096 x 4096 plasma made by ImageMagick unless one is given), the canvas
# is composed, and after the program has been idle long enough to hand
# freed memory back, /proc gives its resident size and peak. What a user
# keeps paying for after the load is the idle figure less the one before.
#   python3 bench/imagelayer_memory.py build/release/kerfmill [runs] [picture] [idle seconds]
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

BOUND = 180  # seconds any one wait may take


def status(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def wait_for(what, test):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        got = test()
        if got:
            return got
        time.sleep(0.05)
    sys.exit(f"no {what} within {BOUND} s")


def element(path, name):
    try:
        for line in open(path):
            words = line.split()
            if len(words) >= 6 and " ".join(words[:-5]) == name:
                x, y, w, h = (int(v) for v in words[-4:])
                return x + w // 2, y + h // 2
    except OSError:
        pass
    return None


def click(display, at):
    # The element file's places are the window's own; with no window manager
    # the window is not at the screen's corner.
    env = dict(os.environ, DISPLAY=display)
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "Kerfmill"], env=env, check=True, timeout=60,
                            capture_output=True, text=True).stdout.split()[0]
    x, y = at
    # Press and release are held long enough for separate frames to see them.
    for args in (["mousemove", "--window", window, str(x), str(y)], ["mousedown", "1"], ["mouseup", "1"]):
        subprocess.run(["xdotool", *args], env=env, check=True, timeout=30)
        time.sleep(0.3)


def one_run(exe, display, picture, idle):
    with tempfile.TemporaryDirectory() as home:
        elements = os.path.join(home, "elements.txt")
        env = dict(os.environ, HOME=home, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", SDL_VIDEODRIVER="x11",
                   KERFMILL_MSGBOX_ANSWERS="yes", KERFMILL_ELEMENTS=elements, KERFMILL_DIALOG_PATHS=picture,
                   KERFMILL_SKIP_CONVO_TIMING="1")
        env.pop("KERFMILL_QUIT_AFTER_FRAMES", None)
        proc = subprocess.Popen([os.path.abspath(exe)], cwd=os.path.dirname(os.path.abspath(exe)), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def log():
            logs = glob.glob(os.path.join(home, ".local/share/*/*/*-log.txt"))
            return open(logs[0], errors="replace").read() if logs else ""

        try:
            click(display, wait_for("Add Layer button", lambda: element(elements, "canvas_addlayer")))
            time.sleep(idle)
            before = status(proc.pid, "VmRSS")
            click(display, wait_for("image choice", lambda: element(elements, "addlayer_loadraster")))
            wait_for("loaded image", lambda: "...loaded image to layer" in log())
            started = len(log())
            wait_for("composed canvas", lambda: "...updated canvas" in log()[started:])
            loaded = status(proc.pid, "VmRSS")
            time.sleep(idle)
            return {"before": before, "loaded": loaded, "idle": status(proc.pid, "VmRSS"),
                    "peak": status(proc.pid, "VmHWM")}
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=30)


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    picture = sys.argv[3] if len(sys.argv) > 3 else ""
    idle = float(sys.argv[4]) if len(sys.argv) > 4 else 8.0
    with tempfile.TemporaryDirectory() as scratch:
        if not picture:
            picture = os.path.join(scratch, "plasma.png")
            subprocess.run(["convert", "-seed", "7", "-size", "4096x4096", "plasma:", "-colorspace", "Gray",
                            "-depth", "16", picture], check=True, timeout=300)
        readfd, writefd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writefd), "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(writefd,))
        os.close(writefd)
        try:
            with os.fdopen(readfd) as named:
                display = ":" + named.readline().strip()
            results = [one_run(exe, display, picture, idle) for _ in range(runs)]
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=30)
    for r in results:
        print(f"before {r['before']:.1f} MB  loaded {r['loaded']:.1f} MB  idle {r['idle']:.1f} MB  "
              f"peak {r['peak']:.1f} MB  kept {r['idle'] - r['before']:.1f} MB")
    med = {k: statistics.median(r[k] for r in results) for k in results[0]}
    print(f"median of {runs}: before {med['before']:.1f} MB, loaded {med['loaded']:.1f} MB, idle {med['idle']:.1f} MB,"
          f" peak {med['peak']:.1f} MB, kept {statistics.median(r['idle'] - r['before'] for r in results):.1f} MB")


if __name__ == "__main__":
    main()
