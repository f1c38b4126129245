"""Start-up to first frame and memory of the desktop program; see bench/desktop.
Usage: desktop_startup.py OSTREL DEVDISK-URL DEMO-PASSWORD ROUNDS"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests",
                                "support"))
import x11window  # noqa: E402

ostrel, server, password, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# The UI's accent colour (the sign-in button, the logo) as X stores a pixel: B, G, R.
ACCENT = bytes([0xFF, 0xB0, 0x00])
# The page's background (#f5f8fd), which the window shows until the page's first frame.
PAGE_BACKGROUND = bytes([0xFD, 0xF8, 0xF5])
WINDOW = ("Ostrel", ("ostrel", "Ostrel"))


def ctl(*args, stdin=None):
    return subprocess.run([ostrel, "ctl", *args], input=stdin, capture_output=True, text=True,
                          check=True).stdout


def wait_until(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit(f"bench/desktop: timed out waiting for {what}")
        time.sleep(0.01)


def first_frame_seconds(display):
    """From the start to the first picture with the UI's accent colour in the window; how long
    the window was viewable (mapped) before that; and how many of the pictures taken meanwhile
    showed anything but the page's own background (the black of a bare window, a theme's grey)."""
    started = time.monotonic()
    program = subprocess.Popen([ostrel], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    frames = x11window.first_frames(display, *WINDOW, ACCENT, PAGE_BACKGROUND, 30, time.monotonic)
    program.send_signal(signal.SIGTERM)
    program.wait(timeout=10)
    if frames is None:
        sys.exit("bench/desktop: timed out waiting for the first frame")
    mapped, shown, foreign = frames
    return shown - started, shown - mapped, foreign


def tree(pid):
    """The process and all its descendants."""
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as children:
            for child in children.read().split():
                found.extend(tree(int(child)))
    return found


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def memory_after_main_screen():
    """Signs in and chooses a folder on the way, so later starts are a signed-in user's."""
    program = subprocess.Popen([ostrel, "--server", server], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until("the control socket",
                   lambda: subprocess.run([ostrel, "ctl", "state"], capture_output=True).returncode == 0,
                   30)
        login = {"server": server, "email": "demo@ostrel.local", "password": password, "totp": None}
        ctl("login", "-", stdin=json.dumps(login))
        ctl("set_folder", json.dumps({"folder": os.path.join(os.environ["HOME"], "Ostrel")}))
        wait_until("the main screen, synced",
                   lambda: json.loads(ctl("state"))["state"] == "idle", 30)
        time.sleep(3)  # the page has drawn the main screen and settled
        return [(pid, open(f"/proc/{pid}/comm").read().strip(), pss_kib(pid))
                for pid in tree(program.pid)]
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=10)


def report_starts(what, starts):
    times = [frame for frame, _, _ in starts]
    blank = [gap for _, gap, _ in starts]
    foreign = sum(count for _, _, count in starts)
    print(f"desktop start-up to first frame, {what}, over {rounds} starts:")
    print(f"  median {statistics.median(times):.2f} s (each: "
          f"{' '.join(f'{t:.2f}' for t in times)}) (target <= 1 s)")
    print(f"  window shown without the UI: median {statistics.median(blank):.2f} s (each: "
          f"{' '.join(f'{t:.2f}' for t in blank)})")
    print(f"  pictures of the window before the UI that were not the page's background: {foreign}"
          " (target 0)")


def load_average():
    with open("/proc/loadavg") as loadavg:
        return loadavg.read().split()[0]


display = x11window.Display()
print(f"load average before the starts: {load_average()}")
# A first start fills the data directory and the caches, as on any second day of use.
first_frame_seconds(display)
report_starts("sign-in screen", [first_frame_seconds(display) for _ in range(rounds)])

processes = memory_after_main_screen()
# The same program again, now with a device token in the keyring, both databases and a synced
# folder: the start a signed-in user has every morning.
report_starts("signed in, main screen", [first_frame_seconds(display) for _ in range(rounds)])
display.close()
print("desktop memory after the main screen shows (PSS):")
for pid, name, kib in processes:
    print(f"  {name:<16} {kib / 1024:7.1f} MB")
print(f"  total            {sum(k for _, _, k in processes) / 1024:7.1f} MB (target <= 250 MB)")
