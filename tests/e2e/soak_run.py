"""One seed of the soak: two clients on one devdisk account, random work, settle points and
the invariants checked at each of them. tests/e2e/soak drives it."""
import collections
import hashlib
import json
import os
import random
import shutil
import time
import urllib.error

import soak_world
from soak_world import Client, CtlError, Devdisk, wait_until

PASSWORD = "soak-secret"
PHRASE = "сейф для долгого прогона"
BACKUP_AREA = "Резервные копии компьютеров"
SYNCED = "Всё синхронизировано"
FILE_WORDS = ["договор", "смета", "notes", "письмо", "план работ", "report", "черновик", "data"]
FOLDER_WORDS = ["Документы", "Фото 2024", "projects", "отчёты", "Архив", "мои заметки"]
EXTENSIONS = [".txt", ".docx", ".pdf", ".bin", ""]
SHARED_NAMES = ["общий план.txt", "итоги.docx", "readme"]  # both sides pick these at times
SAFE_NAMES = ["паспорт.pdf", "ключи.txt", "договор аренды.docx", "фото"]
TEMP_SUFFIXES = (".part", ".ostrel-part")
# The idle connections a client keeps for its next transfers: as many as it had in use at once,
# the default number of transfers in flight (8) and two more.
KEPT_CONNECTIONS = 10
SETTLE_SECONDS = 300
CONFLICT_MARK = " (конфликт, ПК "


class Broken(Exception):
    """An invariant does not hold; the message names the first broken one."""


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    with open(path, "rb") as f:
        return sha(f.read())


def walk(root):
    """(folders, files) below root as relative paths, ".ostrel" at the top left out."""
    folders, files = [], []
    for here, dirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        prefix = "" if rel == "." else rel + "/"
        if not prefix and ".ostrel" in dirs:
            dirs.remove(".ostrel")
        folders += [prefix + d for d in dirs]
        files += [prefix + n for n in names]
    return folders, files


def listing(root):
    """Sorted "folder  path" and "sha256  path" lines, as the disk listing gives them."""
    folders, files = walk(root)
    lines = [f"folder  {d}" for d in folders]
    for f in files:
        try:
            lines.append(f"{file_sha(os.path.join(root, f))}  {f}")
        except OSError:
            lines.append(f"unreadable  {f}")
    return sorted(lines)


class Disk:
    """The account's personal tree as devdisk holds it, read through the admin API."""

    def __init__(self, admin):
        self.admin = admin

    def walk(self, with_backups=False):
        folders, files = [], []  # (id, path), (id, path, node)
        pending = [(None, "")]
        while pending:
            parent, prefix = pending.pop()
            query = {} if parent is None else {"parent_id": parent}
            for node in self.admin.call("GET", self.admin.tree + "/children", query=query):
                path = prefix + node["name"]
                if node["kind"] == "folder":
                    if path == BACKUP_AREA and not with_backups:
                        continue
                    folders.append((node["id"], path))
                    pending.append((node["id"], path + "/"))
                else:
                    files.append((node["id"], path, node))
        return folders, files

    def listing(self):
        folders, files = self.walk()
        lines = [f"folder  {p}" for _, p in folders]
        lines += [f"{n.get('sha256')}  {p}" for _, p, n in files]
        seen = collections.Counter(line.split("  ", 1)[1] for line in lines)
        lines += [f"duplicate  {p}" for p, k in seen.items() if k > 1]
        return sorted(lines)

    def every_version(self):
        """sha256 of every version of every file, live or in the disk's trash."""
        _, files = self.walk(with_backups=True)
        ids = {i for i, _, _ in files}
        ids |= {n["id"] for n in self.admin.call("GET", self.admin.tree + "/trash")
                if n["kind"] == "file"}
        found = set()
        for node in ids:
            found |= {v["sha256"] for v in self.admin.call("GET", f"/nodes/{node}/versions")}
        return found

    def path(self, path):
        try:
            return self.admin.call("GET", self.admin.tree + "/path", query={"path": path})
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise


class Run:
    def __init__(self, build, seed, minutes, work, say):
        self.seed, self.minutes, self.work, self.say = seed, minutes, work, say
        self.rng = random.Random(seed)
        self.counts = collections.Counter()
        self.owed = {}  # sha256 -> where it was first seen
        self.written = 0
        self.safe_model = {}  # Safe file name -> contents it may hold
        self.backup_seen = {}  # backup path -> sha256 verified on the disk
        self.devdisk = Devdisk(build, work, PASSWORD, f"soak-admin-{seed}")
        self.disk = Disk(self.devdisk.admin)
        # One moves a file at a time, the other several at once: both ways meet on one account.
        self.clients = [Client(build, work, "a", transfers=1), Client(build, work, "b")]
        self.source = os.path.join(self.clients[0].home, "Проекты")
        self.figures = []
        self.conflict_copies = set()  # paths of conflict copies seen on the disk

    # -- lifecycle ---------------------------------------------------------------------------

    def setup(self):
        vault = self.devdisk.admin.call("POST", f"/accounts/{self.devdisk.account}/vault",
                                        body={"phrase": PHRASE})
        self.safe_root = vault["root_id"]
        for c in self.clients:
            c.start()
            login = {"server": self.devdisk.url, "email": "demo@ostrel.local", "password": PASSWORD,
                     "totp": None}
            c.ctl("login", stdin=json.dumps(login))
            if c.transfers is not None:
                c.ctl("set_transfers", {"count": c.transfers})
            c.ctl("set_folder", {"folder": c.folder})
            c.safe_open = False
        os.makedirs(os.path.join(self.source, "Сметы"))
        for name in ("план.txt", "Сметы/март.txt"):
            self.write(os.path.join(self.source, name))
        self.clients[0].ctl("backup_add", {"path": self.source, "kind": "folder", "name": None})
        self.settle()

    def close(self):
        for c in self.clients:
            c.close()
        self.devdisk.stop()

    def run(self):
        self.setup()
        deadline = time.monotonic() + self.minutes * 60
        steps, next_settle = 0, self.rng.randint(4, 25)
        while time.monotonic() < deadline:
            self.step()
            steps += 1
            if steps >= next_settle:
                self.settle()
                steps, next_settle = 0, self.rng.randint(4, 25)
        self.settle()
        self.finish()

    def finish(self):
        """Both clients stop cleanly (a leak report fails the exit), memory stayed flat."""
        for c in self.clients:
            status = c.stop()
            if status != 0:
                raise Broken(f"client {c.name} exited with {status} on SIGTERM (see {c.log})")
        for c in self.clients:
            self.check_flat(c)

    # -- operations -------------------------------------------------------------------------

    OPS = [  # (weight, method name)
        (10, "local_create"), (8, "local_edit"), (3, "local_mkdir"), (3, "local_rename"),
        (3, "local_move"), (3, "local_delete"), (4, "remote_create"), (4, "remote_edit"),
        (2, "remote_rename"), (2, "remote_move"), (2, "remote_delete"), (2, "resolve_pending"),
        (3, "backup_change"), (1, "backup_run"), (2, "safe_upload"), (2, "safe_download"),
        (4, "fault"), (2, "kill"), (2, "pause"), (3, "both_edit"), (2, "both_create"),
        (1, "local_retype"), (1, "remote_retype"),
    ]

    def step(self):
        names = [n for w, n in self.OPS for _ in range(w)]
        op = self.rng.choice(names)
        try:
            done = getattr(self, op)()
        except (OSError, CtlError, urllib.error.URLError) as e:
            # Another actor got there first (a file moved away, a name taken, a fault): the
            # user's attempt simply fails, as it would at a desk.
            self.counts["refused"] += 1
            done = f"refused: {type(e).__name__}: {e}"
        self.counts[op] += 1
        self.say(f"  {op}: {done}")
        for c in self.clients:
            c.sample()
        time.sleep(self.rng.uniform(0, 0.8))

    def content(self):
        self.written += 1
        roll = self.rng.random()
        size = (self.rng.randrange(0, 2500) if roll < 0.75 else self.rng.randrange(2500, 9000)
                if roll < 0.96 else self.rng.randrange(50_000, 300_000))
        return f"{self.seed}:{self.written}\n".encode() + self.rng.randbytes(size)

    def write(self, path):
        data = self.content()
        with open(path, "wb") as f:
            f.write(data)
        return data

    def new_name(self):
        if self.rng.random() < 0.15:
            return self.rng.choice(SHARED_NAMES)
        return f"{self.rng.choice(FILE_WORDS)} {self.written}{self.rng.choice(EXTENSIONS)}"

    def new_folder_name(self):
        return f"{self.rng.choice(FOLDER_WORDS)} {self.rng.randrange(1000)}"

    def client(self):
        return self.rng.choice(self.clients)

    def local_create(self):
        c = self.client()
        folders, _ = walk(c.folder)
        parent = self.rng.choice(folders + ["", ""])
        if self.rng.random() < 0.2:
            parent = os.path.join(parent, self.new_folder_name())
            os.makedirs(os.path.join(c.folder, parent), exist_ok=True)
        path = os.path.join(parent, self.new_name())
        self.write(os.path.join(c.folder, path))
        return f"{c.name} {path}"

    def local_edit(self):
        c = self.client()
        _, files = walk(c.folder)
        if not files:
            return "nothing to edit"
        path = self.rng.choice(files)
        full = os.path.join(c.folder, path)
        how = self.rng.choice(["overwrite", "append", "replace"])
        if how == "append":
            with open(full, "ab") as f:
                f.write(self.content())
        elif how == "replace":  # as editors save: a temporary beside it, then a rename
            self.write(full + ".tmp")
            os.replace(full + ".tmp", full)
        else:
            self.write(full)
        return f"{c.name} {how} {path}"

    def both_edit(self):
        """The same synced file edited in both folders at once: a conflict for the client."""
        a, b = (set(walk(c.folder)[1]) for c in self.clients)
        shared = sorted(a & b)
        if not shared:
            return "no file in both folders"
        path = self.rng.choice(shared)
        for c in self.clients:
            self.write(os.path.join(c.folder, path))
        return path

    def both_create(self):
        """One new name made in both folders with different contents."""
        a, b = (set(walk(c.folder)[0]) for c in self.clients)
        parent = self.rng.choice(sorted(a & b) + [""])
        path = os.path.join(parent, self.new_name())
        for c in self.clients:
            self.write(os.path.join(c.folder, path))
        return path

    def local_retype(self):
        """A file becomes a folder of the same name, or a folder a file."""
        c = self.client()
        path = self.pick_local(c)
        if path is None:
            return "nothing to retype"
        full = os.path.join(c.folder, path)
        if os.path.isdir(full):
            shutil.rmtree(full)
            self.write(full)
            return f"{c.name} folder {path} -> file"
        os.remove(full)
        os.mkdir(full)
        self.write(os.path.join(full, self.new_name()))
        return f"{c.name} file {path} -> folder"

    def remote_retype(self):
        picked = self.remote_pick(None)
        if picked is None:
            return "nothing to retype"
        node = self.devdisk.admin.call("GET", f"/nodes/{picked[0]}")
        self.devdisk.admin.call("DELETE", f"/nodes/{picked[0]}")
        name = picked[1].rsplit("/", 1)[-1]
        if len(picked) == 3:
            body = {"name": name, "parent_id": node.get("parent_id")}
            folder = self.devdisk.admin.call("POST", self.devdisk.admin.tree + "/folders", body=body)
            self.remote_put(folder["id"], self.new_name())
            return f"file {picked[1]} -> folder"
        self.remote_put(node.get("parent_id"), name)
        return f"folder {picked[1]} -> file"

    def local_mkdir(self):
        c = self.client()
        folders, _ = walk(c.folder)
        path = os.path.join(self.rng.choice(folders + [""]), self.new_folder_name())
        os.makedirs(os.path.join(c.folder, path), exist_ok=True)
        return f"{c.name} {path}"

    def pick_local(self, c):
        folders, files = walk(c.folder)
        items = files + folders
        return self.rng.choice(items) if items else None

    def local_rename(self):
        c = self.client()
        path = self.pick_local(c)
        if path is None:
            return "nothing to rename"
        full = os.path.join(c.folder, path)
        name = self.new_folder_name() if os.path.isdir(full) else self.new_name()
        target = os.path.join(os.path.dirname(full), name)
        if os.path.lexists(target):
            return f"{c.name} {path}: the name is taken"
        os.rename(full, target)
        return f"{c.name} {path} -> {name}"

    def local_move(self):
        c = self.client()
        path = self.pick_local(c)
        if path is None:
            return "nothing to move"
        folders, _ = walk(c.folder)
        into = self.rng.choice(folders + [""])
        if into == path or into.startswith(path + "/"):
            return f"{c.name} {path}: not into itself"
        target = os.path.join(c.folder, into, os.path.basename(path))
        if os.path.lexists(target):
            return f"{c.name} {path}: the name is taken in {into!r}"
        os.rename(os.path.join(c.folder, path), target)
        return f"{c.name} {path} -> {into}/"

    def local_delete(self):
        c = self.client()
        _, files = walk(c.folder)
        folders, _ = walk(c.folder)
        pool = files if (self.rng.random() < 0.75 or not folders) else folders
        if not pool:
            return "nothing to delete"
        path = self.rng.choice(pool)
        full = os.path.join(c.folder, path)
        shutil.rmtree(full) if os.path.isdir(full) else os.remove(full)
        return f"{c.name} {path}"

    def remote_pick(self, kind):
        folders, files = self.disk.walk()
        pool = files if kind == "file" else folders if kind == "folder" else files + folders
        return self.rng.choice(pool) if pool else None

    def remote_put(self, parent, name):
        data = self.content()
        query = {"name": name} if parent is None else {"name": name, "parent_id": parent}
        self.devdisk.admin.call("PUT", self.devdisk.admin.tree + "/files", query=query, body=data)
        self.owe(sha(data), f"disk:{name}")
        return data

    def remote_create(self):
        folders, _ = self.disk.walk()
        parent = self.rng.choice(folders + [(None, "")] * 2)
        name = self.new_name()
        self.remote_put(parent[0], name)
        return f"{parent[1]}/{name}"

    def remote_edit(self):
        picked = self.remote_pick("file")
        if picked is None:
            return "nothing to edit"
        node_id, path, node = picked
        self.remote_put(node.get("parent_id"), node["name"])
        return path

    def remote_rename(self):
        picked = self.remote_pick(None)
        if picked is None:
            return "nothing to rename"
        name = self.new_name() if len(picked) == 3 else self.new_folder_name()
        self.devdisk.admin.call("PATCH", f"/nodes/{picked[0]}", body={"name": name})
        return f"{picked[1]} -> {name}"

    def remote_move(self):
        picked = self.remote_pick(None)
        folders, _ = self.disk.walk()
        into = self.rng.choice(folders + [(None, "")])
        if picked is None or into[1] == picked[1] or into[1].startswith(picked[1] + "/"):
            return "nothing to move"
        name = picked[1].rsplit("/", 1)[-1]
        self.devdisk.admin.call("PATCH", f"/nodes/{picked[0]}",
                                body={"name": name, "move": True, "parent_id": into[0]})
        return f"{picked[1]} -> {into[1]}/"

    def remote_delete(self):
        picked = self.remote_pick("file" if self.rng.random() < 0.8 else "folder")
        if picked is None:
            return "nothing to delete"
        self.devdisk.admin.call("DELETE", f"/nodes/{picked[0]}")
        return picked[1]

    def decide(self, c, item, rng):
        """The user brings a deleted item back or confirms its deletion on the disk."""
        if rng.random() < 0.5:
            c.ctl("restore", {"paths": [item["path"]]})
            self.counts["restored"] += 1
            return f"restore {item['path']}"
        confirmation = c.ctl("delete_remote", {"paths": [item["path"]]})
        for factor in confirmation.get("required", []):
            if factor in confirmation.get("done", []):
                continue
            confirmation = c.ctl("submit_factor", {"id": confirmation["id"], "factor": factor,
                                                   "code": PASSWORD})
        self.counts["deleted on the disk"] += 1
        return f"delete_remote {item['path']}: {confirmation.get('state')}"

    def resolve_pending(self):
        c = self.client()
        pending = c.ctl("state")["pending"]
        if not pending:
            return f"{c.name}: nothing pending"
        return f"{c.name} " + self.decide(c, self.rng.choice(pending), self.rng)

    def backup_change(self):
        folders, files = walk(self.source)
        roll = self.rng.random()
        if roll < 0.45 or not files:
            path = os.path.join(self.rng.choice(folders + [""]), self.new_name())
        elif roll < 0.9:
            path = self.rng.choice(files)
        else:
            path = self.rng.choice(files)
            os.remove(os.path.join(self.source, path))
            return f"removed {path}"
        self.write(os.path.join(self.source, path))
        return f"wrote {path}"

    def backup_run(self):
        self.clients[0].ctl("backup_run", {"id": None})
        return "started"

    def safe_open(self, c):
        if not c.safe_open or not c.ctl("safe_state")["open"]:
            c.ctl("safe_unlock", {"secret": PHRASE, "recovery": False})
            c.safe_open = True

    def safe_upload(self):
        c = self.client()
        self.safe_open(c)
        name = self.rng.choice(SAFE_NAMES)
        outgoing = os.path.join(c.home, "В сейф")
        os.makedirs(outgoing, exist_ok=True)
        data = self.write(os.path.join(outgoing, name))
        before = self.safe_model.get(name, set())
        self.safe_model[name] = before | {sha(data)}  # a failure may still have completed
        c.ctl("safe_upload", {"folderId": self.safe_root, "paths": [os.path.join(outgoing, name)]})
        self.safe_model[name] = {sha(data)}
        return f"{c.name} {name}"

    def safe_download(self):
        c = self.client()
        self.safe_open(c)
        items = [i for i in c.ctl("safe_list", {"folderId": None})["items"] if i["kind"] == "file"]
        if not items:
            return "nothing in the Safe"
        item = self.rng.choice(items)
        downloads = os.path.join(c.home, "Загрузки")
        os.makedirs(downloads, exist_ok=True)
        saved = c.ctl("safe_download", {"nodeId": item["id"], "name": item["name"],
                                        "storedSize": item["stored_size"], "folder": downloads})
        got = file_sha(saved)
        os.remove(saved)
        if got not in self.safe_model.get(item["name"], set()):
            raise Broken(f"the Safe gave {item['name']} content that was never uploaded under it")
        return f"{c.name} {item['name']}"

    FAULTS = [
        {"path": "/api/v1/*", "action": "status", "status": 500},
        {"path": "/api/v1/sync/changes", "action": "status", "status": 503},
        {"path": "/api/v1/uploads/*/parts/*", "action": "status", "status": 500},
        {"method": "POST", "path": "/api/v1/uploads/*/complete", "action": "status", "status": 409,
         "body": '{"detail": "Версия уже изменилась"}'},
        {"path": "/api/v1/nodes/*/download", "action": "cut"},
        {"path": "/api/v1/sync/changes", "action": "cut"},
        {"method": "POST", "path": "/api/v1/uploads/*/complete", "action": "cut"},
        {"method": "POST", "path": "/api/v1/folders", "action": "cut"},
        {"path": "/api/v1/*", "action": "delay", "stall": True},
        {"path": "/api/v1/nodes/*/download", "action": "slow", "piece_bytes": 200, "delay_ms": 300},
        {"method": "PATCH", "path": "/api/v1/nodes/*", "action": "status", "status": 500},
        {"method": "PATCH", "path": "/api/v1/nodes/*", "action": "cut"},
        {"method": "PUT", "path": "/api/v1/uploads/*/parts/*", "action": "cut"},
        {"method": "POST", "path": "/api/v1/uploads", "action": "status", "status": 502},
        {"path": "/api/v1/*", "action": "delay", "delay_ms": 30, "times": 60},
    ]

    def fault(self):
        rule = dict(self.rng.choice(self.FAULTS))
        rule.setdefault("times", self.rng.randint(1, 4))
        if rule["action"] == "cut":
            rule["cut_after"] = self.rng.randrange(0, 1500)
        if rule.pop("stall", False):
            rule["delay_ms"] = self.rng.randrange(3000, 12000)
            self.counts["stall"] += 1
        self.devdisk.fault(rule)
        self.counts[f"fault {rule['action']}"] += 1
        return str(rule)

    def kill(self):
        # Client a is killed less often, so that its processes live long enough for the
        # memory and descriptor series to mean something.
        c = self.clients[0] if self.rng.random() < 0.3 else self.clients[1]
        time.sleep(self.rng.uniform(0, 2))
        c.kill()
        self.counts[f"kill {c.name}"] += 1
        time.sleep(self.rng.uniform(0, 1))
        c.start()
        c.safe_open = False
        return f"{c.name} killed and started again"

    def pause(self):
        c = self.client()
        c.ctl("pause", {"paused": True})
        time.sleep(self.rng.uniform(0.2, 2))
        c.ctl("pause", {"paused": False})
        return f"{c.name} paused and resumed"

    # -- settle points and invariants --------------------------------------------------------

    def owe(self, digest, where):
        self.owed.setdefault(digest, where)

    def settle(self):
        self.counts["settle points"] += 1
        number = self.counts["settle points"]
        self.say(f"settle {number}")
        self.devdisk.clear_faults()
        for c in self.clients:  # what the folders hold now must survive
            for line in listing(c.folder):
                digest, path = line.split("  ", 1)
                if digest not in ("folder", "unreadable"):
                    self.owe(digest, f"{c.name}:{path} before settle {number}")
        decide = random.Random(f"{self.seed}/{number}")
        decided = {}
        deadline = time.monotonic() + SETTLE_SECONDS
        quiet = 0
        while True:
            if time.monotonic() > deadline:
                raise Broken(f"settle {number}: the folders and the disk did not converge in "
                             f"{SETTLE_SECONDS} s: {self.convergence_report()}")
            acted = False
            states = [c.ctl("state") for c in self.clients]
            for c, s in zip(self.clients, states):
                if s["state"] == "login":
                    raise Broken(f"settle {number}: client {c.name} was signed out: {s}")
                if s["state"] == "error" and self.move_files_out_of_the_way(c):
                    acted = True
                if s["state"] == "warning":  # the user confirms the mass change
                    c.ctl("allow_mass_change")
                    self.counts["mass change allowed"] += 1
                    acted = True
                for item in s["pending"]:
                    if time.monotonic() - decided.get((c.name, item["path"]), -60) < 30:
                        continue
                    decided[(c.name, item["path"])] = time.monotonic()
                    try:
                        self.say(f"  settle: {c.name} {self.decide(c, item, decide)}")
                    except CtlError as e:
                        self.say(f"  settle: {c.name} {item['path']}: {e}")
                    acted = True
            synced = all(s["state"] == "idle" and s["message"] == SYNCED for s in states)
            if synced and not acted and self.converged():
                quiet += 1
                if quiet == 2:
                    break
                time.sleep(2)
                continue
            quiet = 0
            for c in self.clients:
                c.ctl("sync_now")
            time.sleep(1)
        self.check(number)

    def move_files_out_of_the_way(self, c):
        """A local file where the disk holds a folder stops every pass until the user moves
        it (the client's rule); the user does, keeping the file under another name."""
        disk_folders = {path for _, path in self.disk.walk()[0]}
        moved = False
        for path in walk(c.folder)[1]:
            if path in disk_folders:
                stem, ext = os.path.splitext(path)
                os.rename(os.path.join(c.folder, path), os.path.join(c.folder, f"{stem} (перенесён){ext}"))
                self.counts["file moved out of a folder's way"] += 1
                self.say(f"  settle: {c.name} moved {path} out of the way of the disk's folder")
                moved = True
        return moved

    def converged(self):
        a, b = (listing(c.folder) for c in self.clients)
        return a == b == self.disk.listing()

    def convergence_report(self):
        sides = {c.name: set(listing(c.folder)) for c in self.clients}
        sides["disk"] = set(self.disk.listing())
        union = set().union(*sides.values())
        odd = [f"{line} [{' '.join(k for k, v in sides.items() if line in v)}]"
               for line in sorted(union) if not all(line in v for v in sides.values())]
        states = [c.ctl("state") for c in self.clients]
        return "; ".join(odd[:12]) + f"; states: {states}"

    def check(self, number):
        where = f"settle {number}"
        disk = self.disk.listing()
        for line in disk:
            if CONFLICT_MARK in line:
                self.conflict_copies.add(line.split("  ", 1)[1])
            if line.startswith("duplicate  "):
                raise Broken(f"{where}: one path is two nodes on the disk: {line[11:]}")
        for c in self.clients:
            for line in listing(c.folder):
                path = line.split("  ", 1)[1]
                if path.endswith(TEMP_SUFFIXES) or line.startswith("unreadable"):
                    raise Broken(f"{where}: a temporary or unreadable file in {c.name}: {path}")
        found = self.disk.every_version()
        for c in self.clients:
            for root in (c.folder, c.trash):
                if os.path.isdir(root):
                    for f in walk(root)[1]:
                        found.add(file_sha(os.path.join(root, f)))
        lost = [f"{d[:12]} ({w})" for d, w in self.owed.items() if d not in found]
        if lost:
            raise Broken(f"{where}: content lost: {', '.join(lost[:5])}")
        self.check_backup(where)
        for c in self.clients:
            c.sample()
        self.say(f"{where}: ok ({len(disk)} items on the disk, {len(self.owed)} contents owed)")

    def check_backup(self, where):
        """A run of the unchanged source copies every file as read; the disk only ever adds."""
        a = self.clients[0]
        a.ctl("backup_run", {"id": None})
        problem = []

        def matches():
            record = a.ctl("backup_state")
            source = record["sources"][0]
            if source["state"] == "warning":
                a.ctl("backup_allow", {"id": source["id"]})
                self.counts["backup mass change allowed"] += 1
            if source["state"] in ("error", "offline", "busy"):
                a.ctl("backup_run", {"id": None})
            if source["state"] != "ok":
                problem[:] = [f"state {source}"]
                return False
            problem[:] = self.backup_differences(f"{BACKUP_AREA}/{record['device']}/{source['name']}")
            return not problem

        if not wait_until(SETTLE_SECONDS, matches, step=0.5):
            raise Broken(f"{where}: the backup copy does not match the source: {problem[:3]}")
        self.counts["backup runs checked"] += 1

    def backup_differences(self, top):
        problems = []
        for f in walk(self.source)[1]:
            digest = file_sha(os.path.join(self.source, f))
            node = self.disk.path(f"{top}/{f}")
            if node is None or node.get("sha256") != digest:
                problems.append(f"{f}: {'missing' if node is None else 'other content'}")
            else:
                self.backup_seen[f] = digest
        for f, digest in self.backup_seen.items():
            node = self.disk.path(f"{top}/{f}")
            versions = set() if node is None else {
                v["sha256"] for v in self.devdisk.admin.call("GET", f"/nodes/{node['id']}/versions")}
            if digest not in versions:
                problems.append(f"{f}: a version copied earlier is gone")
        return problems

    def check_flat(self, c):
        """Sampled after every step and at every settle point. Per process with at least 30
        samples: the last third's peak within 25 % + 16 MB of the first third's peak
        (resident memory), and the last third's fewest descriptors at most 8 above the first
        third's fewest. Folders being scanned and sockets of transfers under way come and go
        (a busy moment holds ten more than a quiet one); a descriptor never closed stays in
        every later sample and lifts the floor. Sockets may lift it by the idle connections
        the client keeps for its transfers in flight (KEPT_CONNECTIONS) besides."""
        for series in c.samples:
            if len(series) < 30:
                continue
            third = len(series) // 3
            first, last = series[:third], series[-third:]
            rss0, rss1 = max(s[0] for s in first), max(s[0] for s in last)
            fd0, fd1 = min(s[1] for s in first), min(s[1] for s in last)
            so0, so1 = min(s[2] for s in first), min(s[2] for s in last)
            self.figures.append((c.name, len(series), rss0, rss1, fd0, fd1, so0, so1))
            if rss1 > rss0 * 1.25 + 16 * 1024:
                raise Broken(f"client {c.name}: memory grew from {rss0} kB to {rss1} kB")
            if fd1 > fd0 + 8:
                raise Broken(f"client {c.name}: descriptors grew from {fd0} to {fd1}")
            if so1 > so0 + 8 + KEPT_CONNECTIONS:
                raise Broken(f"client {c.name}: sockets grew from {so0} to {so1}")
