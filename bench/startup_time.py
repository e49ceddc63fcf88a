#!/usr/bin/env python3
# Start to first frame of the program, whole process: each run starts the
# binary on a fresh home folder (terms accepted, one frame, then quit) on a
# display of its own and reads its log as it is written, timing from the
# process start to the log's LOOP banner (the first frame begins), to the
# line written when the swap that shows the first drawn frame returns (what
# the user waits for) and to its QUIT banner. Prints each run and the
# medians. Run it on a Release build with the software renderer, as a user
# without a graphics driver would start it.
#   python3 bench/startup_time.py build/release/kerfmill [runs] [shown line]
# The shown line defaults to the program's "first frame shown"; a build
# older than that line can be timed to another line of its log.
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time


def one_run(exe, display, shown):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1",
                   KERFMILL_MSGBOX_ANSWERS="yes", KERFMILL_QUIT_AFTER_FRAMES="1")
        env.pop("KERFMILL_SKIP_CONVO_TIMING", None)
        texts = {"loop": " LOOP ", "shown": shown, "quit": " QUIT "}
        marks = dict.fromkeys(texts)
        start = time.monotonic()
        proc = subprocess.Popen([os.path.abspath(exe)], cwd=os.path.dirname(os.path.abspath(exe)), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = start + 120
        while time.monotonic() < deadline and None in marks.values():
            logs = glob.glob(os.path.join(home, ".local/share/*/*/*-log.txt"))
            text = open(logs[0], errors="replace").read() if logs else ""
            now = time.monotonic()
            for name, line in texts.items():
                if marks[name] is None and line in text:
                    marks[name] = now - start
            time.sleep(0.002)
        proc.wait(timeout=120)
        if None in marks.values():
            sys.exit(f"{exe}: no {[n for n, t in marks.items() if t is None]} line in its log within 120 s")
        return marks


def main():
    exe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    shown = sys.argv[3] if len(sys.argv) > 3 else "...first frame shown"
    # A display of its own, whichever number is free: Xvfb names it once
    # it is ready.
    readfd, writefd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writefd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(writefd,))
    os.close(writefd)
    try:
        with os.fdopen(readfd) as named:
            display = ":" + named.readline().strip()
        results = [one_run(exe, display, shown) for _ in range(runs)]
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=30)
    for r in results:
        print(f"loop {r['loop']:.3f} s  first frame shown {r['shown']:.3f} s  quit {r['quit']:.3f} s")
    print(f"median of {runs}: loop {statistics.median(r['loop'] for r in results):.3f} s, "
          f"first frame shown {statistics.median(r['shown'] for r in results):.3f} s, "
          f"quit {statistics.median(r['quit'] for r in results):.3f} s")


if __name__ == "__main__":
    main()
