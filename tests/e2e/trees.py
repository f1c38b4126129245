#!/usr/bin/env python3
"""File trees for the end-to-end scripts: made from a seed, put on devdisk, listed.

  trees.py make STAGE SEED COUNT     STAGE/local and STAGE/remote: COUNT files in nested
                                     folders, some only here, some only there, a few the
                                     same on both sides
  trees.py put DIR URL TOKEN ACCOUNT every file below DIR into the account's personal
                                     tree, through devdisk's admin interface
  trees.py local DIR                 "sha256  path" per file below DIR (".ostrel" at the
                                     top left out; anything but a file or folder listed
                                     as "not-a-file  path")
  trees.py disk URL TOKEN ACCOUNT    the same for the account's personal tree, hashing the
                                     content the disk serves; a name held by two nodes of
                                     one folder is listed as "duplicate  path"
Listings are sorted, one line per file, paths relative and joined with "/".
"""
import hashlib
import json
import os
import random
import stat
import sys
import urllib.parse
import urllib.request

FOLDER_WORDS = ["Документы", "Фото 2024", "projects", "отчёты", "Архив", "мои заметки", "src"]
FILE_WORDS = ["договор", "смета", "notes", "письмо", "план работ", "report", "черновик", "data"]
EXTENSIONS = [".txt", ".docx", ".pdf", ".bin", ".csv", ""]


def make(stage, seed, count):
    rng = random.Random(seed)
    folders = [""]
    for n in range(max(3, count // 12)):
        parent = rng.choice(folders)
        if parent.count("/") >= 2:
            parent = ""
        name = f"{rng.choice(FOLDER_WORDS)} {n}"
        folders.append(f"{parent}/{name}" if parent else name)
    for i in range(count):
        folder = rng.choice(folders)
        name = f"{rng.choice(FILE_WORDS)} {i}{rng.choice(EXTENSIONS)}"
        path = f"{folder}/{name}" if folder else name
        roll = rng.random()
        size = (rng.randrange(0, 3000) if roll < 0.7 else
                rng.randrange(3000, 12000) if roll < 0.95 else rng.randrange(20000, 60000))
        content = rng.randbytes(size)
        side = rng.random()
        sides = ["local"] if side < 0.45 else ["remote"] if side < 0.9 else ["local", "remote"]
        for s in sides:
            target = os.path.join(stage, s, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)


class Admin:
    def __init__(self, url, token, account):
        self.base = f"{url}/admin"
        self.tree = f"/trees/personal/{account}"
        self.token = token

    def call(self, method, path, query=None, body=None, raw=False):
        address = self.base + path
        if query:
            address += "?" + urllib.parse.urlencode(query)
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        request = urllib.request.Request(address, data=data, method=method)
        request.add_header("Authorization", f"Bearer {self.token}")
        if data is not None:
            request.add_header("Content-Type", "application/octet-stream" if isinstance(body, bytes)
                               else "application/json")
        with urllib.request.urlopen(request, timeout=60) as reply:
            content = reply.read()
        return content if raw else json.loads(content)


def put(directory, admin):
    ids = {directory: None}
    for here, folders, files in os.walk(directory):
        parent = ids[here]
        for name in sorted(folders):
            body = {"name": name, "parent_id": parent}
            ids[os.path.join(here, name)] = admin.call("POST", admin.tree + "/folders", body=body)["id"]
        for name in sorted(files):
            with open(os.path.join(here, name), "rb") as f:
                content = f.read()
            query = {"name": name} if parent is None else {"name": name, "parent_id": parent}
            admin.call("PUT", admin.tree + "/files", query=query, body=content)


def local(directory):
    lines = []
    for here, folders, files in os.walk(directory):
        relative = os.path.relpath(here, directory)
        prefix = "" if relative == "." else relative + "/"
        if not prefix and ".ostrel" in folders:
            folders.remove(".ostrel")
        for name in folders + files:
            info = os.lstat(os.path.join(here, name))
            if stat.S_ISDIR(info.st_mode):
                continue
            if not stat.S_ISREG(info.st_mode):
                lines.append(f"not-a-file  {prefix}{name}")
                continue
            with open(os.path.join(here, name), "rb") as f:
                lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {prefix}{name}")
    return lines


def disk(admin):
    lines = []
    pending = [(None, "")]
    while pending:
        parent, prefix = pending.pop()
        query = {} if parent is None else {"parent_id": parent}
        children = admin.call("GET", admin.tree + "/children", query=query)
        seen = set()
        for node in children:
            path = prefix + node["name"]
            if node["name"] in seen:
                lines.append(f"duplicate  {path}")
            seen.add(node["name"])
            if node["kind"] == "folder":
                pending.append((node["id"], path + "/"))
            else:
                content = admin.call("GET", f"/nodes/{node['id']}/content", raw=True)
                lines.append(f"{hashlib.sha256(content).hexdigest()}  {path}")
    return lines


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "make":
        make(args[0], int(args[1]), int(args[2]))
        return
    if command == "put":
        put(args[0], Admin(*args[1:4]))
        return
    lines = local(args[0]) if command == "local" else disk(Admin(*args[0:3]))
    sys.stdout.write("".join(line + "\n" for line in sorted(lines)))


if __name__ == "__main__":
    main(sys.argv)
