#!/usr/bin/env python3
"""How fast the command line answers: `ostrel ctl state` against a running headless client
(median of 100 calls, beside the median start of `true` in the same run), and how long
`ostrel --headless` takes from its start to a control socket that answers (median of 10 starts).

  command_line.py PROGRAM        PROGRAM is the ostrel launcher (build/release/ostrel)

Runs inside whatever session it is given (bench/run gives it a private keyring session);
the client is signed out and uses a throw-away data folder. Wall-clock times, in ms.
"""
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CALLS = 100
STARTS = 10


def spawn_ms(argv):
    """Wall time of one run of argv, from posix_spawn to its exit, with output discarded."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        started = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status = os.waitpid(pid, 0)
        elapsed = (time.perf_counter() - started) * 1000
    finally:
        os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"command_line.py: {' '.join(argv)} failed")
    return elapsed


def answers(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.connect(path)
            client.sendall(b'{"cmd": "state"}\n')
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = client.recv(65536)
                if not chunk:
                    return False
                reply += chunk
            return "ok" in json.loads(reply)
    except OSError:
        return False


def start_headless(program):
    """Starts the client; returns it and the milliseconds until its socket answered."""
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "ostrel", "control.sock")
    started = time.perf_counter()
    client = subprocess.Popen([program, "--headless"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    while not answers(path):
        if client.poll() is not None:
            sys.exit("command_line.py: the headless client ended at start")
        if time.perf_counter() - started > 20:
            sys.exit("command_line.py: the headless client did not answer within 20 s")
        time.sleep(0.0005)
    return client, (time.perf_counter() - started) * 1000


def stop(client):
    client.send_signal(signal.SIGTERM)
    client.wait(timeout=30)


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="ostrel-bench-cli.") as work:
        for name in ("data", "run", "home"):
            os.mkdir(os.path.join(work, name), 0o700)
        os.environ.update(XDG_DATA_HOME=os.path.join(work, "data"),
                          XDG_RUNTIME_DIR=os.path.join(work, "run"), HOME=os.path.join(work, "home"))
        ready = []
        for _ in range(STARTS):
            client, ms = start_headless(program)
            ready.append(ms)
            stop(client)
        client, _ = start_headless(program)
        try:
            true_program = "/bin/true"
            ctl, true = [], []
            for _ in range(CALLS):  # in turns, so a busy moment hits both alike
                true.append(spawn_ms([true_program]))
                ctl.append(spawn_ms([program, "ctl", "state"]))
        finally:
            stop(client)
    print(f"ctl_state_ms {statistics.median(ctl):.2f}")
    print(f"true_ms {statistics.median(true):.2f}")
    print(f"headless_ready_ms {statistics.median(ready):.1f}")


if __name__ == "__main__":
    main()
