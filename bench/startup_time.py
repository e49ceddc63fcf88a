#!/usr/bin/env python3
# Start to first frame of the program, whole process: each run starts the
# binary on a fresh home folder (terms accepted, one frame, then quit) on a
# display of its own and reads its log as it is written, timing from the
# process start to the log's LOOP banner (the first frame begins) and to its
# QUIT banner (the first frames are drawn). Prints each run and the medians.
#   python3 bench/startup_time.py build/bench/kerfmill [runs]
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one_run(exe, display):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1",
                   KERFMILL_MSGBOX_ANSWERS="yes", KERFMILL_QUIT_AFTER_FRAMES="1")
        marks = {"LOOP": None, "QUIT": None}
        start = time.monotonic()
        proc = subprocess.Popen([os.path.abspath(exe)], cwd=os.path.dirname(os.path.abspath(exe)), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = start + 120
        while time.monotonic() < deadline and None in marks.values():
            logs = glob.glob(os.path.join(home, ".local/share/*/*/*-log.txt"))
            text = open(logs[0], errors="replace").read() if logs else ""
            now = time.monotonic()
            for banner in marks:
                if marks[banner] is None and f" {banner} " in text:
                    marks[banner] = now - start
            time.sleep(0.002)
        proc.wait(timeout=120)
        return marks


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    display = ":87"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        results = [one_run(exe, display) for _ in range(runs)]
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)
    for r in results:
        print(f"loop {r['LOOP']:.3f} s  first frames {r['QUIT']:.3f} s")
    print(f"median: loop {statistics.median(r['LOOP'] for r in results):.3f} s, "
          f"first frames {statistics.median(r['QUIT'] for r in results):.3f} s")


if __name__ == "__main__":
    main()
