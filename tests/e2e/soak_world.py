"""The processes of a soak run: one devdisk, and clients each in a keyring session of its own.

The device token lives in one fixed keyring entry, so two clients sharing a keyring would
overwrite each other's token: every client gets its own D-Bus session with a
gnome-keyring (tests/support/with-keyring), kept alive across the client's restarts.
"""
import json
import os
import signal
import subprocess
import time

from trees import Admin

HERE = os.path.dirname(os.path.abspath(__file__))
WITH_KEYRING = os.path.join(HERE, "..", "support", "with-keyring")
# Small quarantine and no leak report on a SIGKILLed client keep the sanitizer build's
# memory figures close to what the program itself holds.
ASAN_OPTIONS = "quarantine_size_mb=16:malloc_context_size=10"


def wait_until(seconds, probe, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Exception:  # a probe that fails counts as "not yet"
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


class Devdisk:
    """Its state is written to a file in the work folder, kept for a failed seed."""
    def __init__(self, build, work, password, token):
        self.log = os.path.join(work, "devdisk.log")
        self.token = token
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                [os.path.join(build, "ostrel-devdisk"), "--port", "0", "--demo", "--demo-password",
                 password, "--admin-token", token, "--part-size", "1024", "--kdf-iterations", "1000",
                 "--data", os.path.join(work, "devdisk.sqlite")],
                stdout=log, stderr=subprocess.STDOUT, env=dict(os.environ, ASAN_OPTIONS=ASAN_OPTIONS))
        self.url = wait_until(30, self._listening)
        if not self.url:
            raise RuntimeError("devdisk did not start")
        self.account = Admin(self.url, token, "0").call(
            "GET", "/accounts", query={"email": "demo@ostrel.local"})["id"]
        self.admin = Admin(self.url, token, self.account)

    def _listening(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("listening on "):
                    return line.split(" ", 2)[2].strip()
        return None

    def fault(self, rule):
        self.admin.call("POST", "/faults", body=rule)

    def clear_faults(self):
        self.admin.call("DELETE", "/faults")

    def stop(self):
        self.process.terminate()
        self.process.wait(30)


class CtlError(Exception):
    pass


class Client:
    """One `ostrel --headless` with its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR."""

    def __init__(self, build, work, name, transfers=None):
        self.name = name
        self.transfers = transfers  # files moved at once; None keeps the default
        self.ostrel = os.path.join(build, "ostrel")
        self.root = os.path.join(work, name)
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.run = os.path.join(self.root, "run")
        self.folder = os.path.join(self.home, "Синхронизация")
        self.trash = os.path.join(self.data, "Trash", "files")
        self.log = os.path.join(self.root, "client.log")
        for d in (self.home, self.data, self.run):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.run, 0o700)
        self.process = None
        self.samples = []  # one series per process: [(rss_kb, fds, sockets), ...]
        self._start_keyring()

    def _start_keyring(self):
        address = os.path.join(self.root, "bus")
        self.keyring = subprocess.Popen(
            [WITH_KEYRING, "sh", "-c",
             'echo $$ >"$0.pid"; echo "$DBUS_SESSION_BUS_ADDRESS" >"$0.tmp"; mv "$0.tmp" "$0"; '
             'exec sleep 2147483647', address],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_until(30, lambda: os.path.exists(address)):
            raise RuntimeError(f"{self.name}: the keyring session did not start")
        with open(address) as f:
            bus = f.read().strip()
        with open(address + ".pid") as f:
            self.keyring_sleeper = int(f.read())
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data,
                        XDG_RUNTIME_DIR=self.run, XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        DBUS_SESSION_BUS_ADDRESS=bus, ASAN_OPTIONS=ASAN_OPTIONS)

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([self.ostrel, "--headless"], stdout=log,
                                            stderr=subprocess.STDOUT, env=self.env)
        self.samples.append([])
        if not wait_until(30, lambda: self.ctl("state")):
            raise RuntimeError(f"{self.name}: the client did not answer after its start")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(30)

    def stop(self):
        """SIGTERM; the exit status (a sanitizer report makes it non-zero)."""
        self.process.terminate()
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "hung"

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        try:
            os.kill(self.keyring_sleeper, signal.SIGTERM)
            self.keyring.wait(30)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(self.keyring.pid, signal.SIGKILL)

    def ctl(self, command, args=None, stdin=None):
        argv = [self.ostrel, "ctl", command]
        if stdin is not None:
            argv.append("-")
        elif args is not None:
            argv.append(json.dumps(args, ensure_ascii=False))
        done = subprocess.run(argv, env=self.env, input=stdin, capture_output=True, timeout=120,
                              text=True)
        if done.returncode != 0:
            raise CtlError(done.stderr.strip() or f"exit {done.returncode}")
        return json.loads(done.stdout) if done.stdout.strip() else None

    def sample(self):
        """Resident memory (kB), open descriptors other than sockets, and sockets of the
        running process."""
        pid = self.process.pid
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        fds = sockets = 0
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue  # closed meanwhile
            if target.startswith("socket:"):
                sockets += 1
            else:
                fds += 1
        self.samples[-1].append((rss, fds, sockets))
