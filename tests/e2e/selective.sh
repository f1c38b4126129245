#!/usr/bin/env bash
# Folders left out of sync on this computer, driven through `ostrel ctl` against the real
# devdisk, inside the private session that tests/e2e/run prepares. Argument: the build folder.
set -uo pipefail
source "$(dirname "$0")/common.sh" "$1"
start_devdisk || { echo "FAIL - devdisk did not start"; exit 1; }

trash_dir="$XDG_DATA_HOME/Trash"

# The demo account's whole tree: path, kind, version and hash of every live node, and what its
# trash holds; the same text before and after means nothing on the disk changed.
disk_listing() {
  python3 - "$url" "$admin_token" "$demo_id" <<'PY'
import json, sys, urllib.request
url, token, account = sys.argv[1:]
def get(path):
    request = urllib.request.Request(url + path, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request) as reply:
        return json.load(reply)
def walk(parent, prefix):
    query = "" if parent is None else f"?parent_id={parent}"
    for node in sorted(get(f"/admin/trees/personal/{account}/children{query}"), key=lambda n: n["name"]):
        path = prefix + node["name"]
        print(path, node["kind"], node.get("version_id"), node.get("sha256"))
        if node["kind"] == "folder":
            walk(node["id"], path + "/")
walk(None, "")
print("trash:", len(get(f"/admin/trees/personal/{account}/trash")))
PY
}
node_id() {  # node_id PATH
  admin GET "/admin/trees/personal/$demo_id/path" --get --data-urlencode "path=$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'
}
# make_archive FOLDER FILES: FILES small files in ten subfolders of a new top-level FOLDER.
make_archive() {
  python3 - "$url" "$admin_token" "$demo_id" "$1" "$2" <<'PY'
import json, sys, urllib.parse, urllib.request
url, token, account, name, count = sys.argv[1:]
def call(method, path, body=None, kind="application/json"):
    request = urllib.request.Request(url + path, data=body, method=method,
                                     headers={"Authorization": "Bearer " + token, "Content-Type": kind})
    with urllib.request.urlopen(request) as reply:
        return json.load(reply)
tree = f"/admin/trees/personal/{account}"
top = call("POST", tree + "/folders", json.dumps({"name": name, "parent_id": None}).encode())["id"]
subs = [call("POST", tree + "/folders", json.dumps({"name": str(i), "parent_id": top}).encode())["id"]
        for i in range(10)]
for i in range(int(count)):
    query = urllib.parse.urlencode({"parent_id": subs[i % 10], "name": f"f{i:04}.txt"})
    call("PUT", f"{tree}/files?{query}", f"file {i}\n".encode(), "application/octet-stream")
PY
}
# put_folder NAME BYTES: a new top-level folder NAME holding one file of BYTES bytes.
put_folder() {
  local id
  id="$(admin POST "/admin/trees/personal/$demo_id/folders" -H 'Content-Type: application/json' \
    --data "{\"name\": \"$1\", \"parent_id\": null}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')" &&
    head -c "$2" /dev/zero | admin PUT "/admin/trees/personal/$demo_id/files?parent_id=$id&name=data.bin" \
      --data-binary @- -H 'Content-Type: application/octet-stream' >/dev/null
}
files_below() { find "$1" -type f 2>/dev/null | wc -l; }
files_below_are() { [ "$(files_below "$1")" = "$2" ]; }
trashed_count() { find "$trash_dir/info" -name '*.trashinfo' 2>/dev/null | wc -l; }
json_of() { ctl "$@"; }
state_has() {  # state_has PYTHON-EXPRESSION over the status record `s`
  ctl state | python3 -c "import json,sys; s=json.load(sys.stdin); sys.exit(0 if ($1) else 1)"
}
excluded_has() {  # excluded_has PYTHON-EXPRESSION over the answer `e`
  ctl excluded | python3 -c "import json,sys; e=json.load(sys.stdin); sys.exit(0 if ($1) else 1)"
}
refused_with() {  # refused_with TEXT CTL-ARGS...
  local text="$1" out
  shift
  out="$(ctl "$@" 2>&1 >/dev/null)"
  [ $? -eq 1 ] && [[ "$out" == *"$text"* ]]
}
# A woken engine waits 1.5 s before its cycle, which shows "syncing" from its start: after 2.5 s
# an idle state is that cycle's end.
synced_now() { ctl sync_now >/dev/null && sleep 2.5 && wait_for 60 idle_and_synced; }

check "client starts" start_client
login_args "$url" demo@ostrel.local "$demo_password" | ctl login - >/dev/null
ctl set_folder "{\"folder\": \"$folder\"}" >/dev/null
check "a folder of 1,000 files is made on the disk" make_archive "Архив" 1000
printf 'план' >"$folder/план.txt"
check "everything comes down" wait_for 120 files_below_are "$folder/Архив" 1000
check "and the client is idle" wait_for 60 idle_and_synced

check "leaving out an unknown path is refused" refused_with "На диске нет папки Нет такой" \
  exclude '{"paths": ["Нет такой"]}'
check "leaving out a file is refused" refused_with "можно только папку" \
  exclude '{"paths": ["план.txt"]}'
check "leaving out the whole folder is refused" refused_with "целиком исключить нельзя" \
  exclude '{"paths": [""]}'

# An edit made here while the choice is made stays here and is never uploaded.
ctl pause '{"paused": true}' >/dev/null
printf 'edited here\n' >"$folder/Архив/3/f0003.txt"
before="$(disk_listing)"
trashed_before="$(trashed_count)"
check "exclude answers null" eval 'ctl exclude "{\"paths\": [\"Архив\"]}" | grep -qx null'
ctl pause '{"paused": false}' >/dev/null
check "the pass applies the choice" wait_for 120 eval '[ "$(files_below "$folder/Архив")" = 1 ]'
check "and ends idle, with nothing waiting" wait_for 60 idle_and_synced
check "the 999 unchanged files went to the trash" \
  eval '[ $(( $(trashed_count) - trashed_before )) -ge 999 ]'
check "the edited file stayed" eval '[ "$(cat "$folder/Архив/3/f0003.txt")" = "edited here" ]'
check "the disk is byte for byte as before" eval '[ "$(disk_listing)" = "$before" ]'
check "no guard, nothing in the pending list" state_has 's["state"] == "idle" and s["pending"] == []'
check "the status names the kept file with its folder" \
  state_has '{"path": "Архив/3/f0003.txt", "folder": "Архив"} in s["left_out"]'
check "excluded lists the folder" \
  excluded_has 'e["folders"] == [{"path": "Архив", "local_path": "Архив"}]'
check "the activity records the folder left out" \
  eval 'ctl activity | python3 -c "import json,sys; sys.exit(not any(r[\"kind\"] == \"excluded\" and r[\"path\"] == \"Архив\" for r in json.load(sys.stdin)))"'
check "a later pass uploads nothing" eval 'synced_now && [ "$(disk_listing)" = "$before" ]'

admin PATCH "/admin/nodes/$(node_id "Архив")" -H 'Content-Type: application/json' \
  --data '{"name": "Архив 2024"}' >/dev/null
check "renamed on the disk, it stays out" \
  eval 'synced_now && [ ! -e "$folder/Архив 2024" ] && excluded_has "e[\"folders\"] == [{\"path\": \"Архив 2024\", \"local_path\": \"Архив\"}]"'
check "the kept file now names the folder's new path" \
  state_has '{"path": "Архив/3/f0003.txt", "folder": "Архив 2024"} in s["left_out"]'

check "include answers null" eval 'ctl include "{\"paths\": [\"Архив 2024\"]}" | grep -qx null'
check "taken in again, it comes down whole" wait_for 120 files_below_are "$folder/Архив 2024" 1000
check "and the kept file goes up as a new file" wait_for 60 eval 'node_id "Архив/3/f0003.txt" >/dev/null'
check "nothing is left out any more" \
  eval 'wait_for 60 idle_and_synced && excluded_has "e[\"folders\"] == []" && state_has "s[\"left_out\"] == []"'

# A new folder above the limit waits for the user; one below it comes down at once.
check "set_new_folders sets a limit of 1 MB" \
  eval 'ctl set_new_folders "{\"ask_large\": true, \"ask_above_mb\": 1, \"ask_all\": false}" | grep -qx null'
check "new_folders_state tells it" \
  eval '[ "$(ctl new_folders_state)" = "{\"ask_large\":true,\"ask_above_mb\":1,\"ask_all\":false}" ]'
put_folder "Видео" 2097152
put_folder "Заметки" 1000
before="$(disk_listing)"
check "the small new folder comes down" \
  eval 'synced_now && wait_for 30 test -f "$folder/Заметки/data.bin"'
check "the large one waits: not downloaded, not missed, not uploaded back" \
  eval '[ ! -e "$folder/Видео" ] && state_has "s[\"pending\"] == [] and s[\"waiting_folders\"] == [{\"path\": \"Видео\", \"name\": \"Видео\", \"size\": 2097152}]" && [ "$(disk_listing)" = "$before" ]'
check "excluded lists it as waiting" \
  excluded_has 'e["waiting"] == [{"path": "Видео", "name": "Видео", "size": 2097152}]'
check "it still waits after another pass" eval 'synced_now && [ ! -e "$folder/Видео" ]'
check "«Загрузить» brings it down" eval 'ctl include "{\"paths\": [\"Видео\"]}" >/dev/null && wait_for 60 test -f "$folder/Видео/data.bin"'
check "and it is asked about no more" \
  eval 'synced_now && state_has "s[\"waiting_folders\"] == []" && excluded_has "e[\"waiting\"] == []"'
put_folder "Кино" 2097152
check "«Не загружать» leaves the next one out" \
  eval 'synced_now && excluded_has "len(e[\"waiting\"]) == 1" && ctl exclude "{\"paths\": [\"Кино\"]}" >/dev/null && synced_now && [ ! -e "$folder/Кино" ] && excluded_has "e[\"waiting\"] == [] and e[\"folders\"] == [{\"path\": \"Кино\", \"local_path\": \"Кино\"}]"'

# Killed while applying the choice: the next start finishes it, and nothing is lost.
before="$(disk_listing)"
trashed_before="$(trashed_count)"
ctl exclude '{"paths": ["Архив 2024"]}' >/dev/null
wait_for 60 eval '[ $(( $(trashed_count) - trashed_before )) -ge 50 ]'
kill -KILL "$client_pid"
wait "$client_pid" 2>/dev/null
echo "# killed with $(( $(trashed_count) - trashed_before )) of 1000 files in the trash"
check "the client starts again after SIGKILL" start_client
check "the next start finishes the choice" wait_for 120 files_below_are "$folder/Архив 2024" 0
check "every file of the folder is in the trash, none lost" \
  eval '[ $(( $(trashed_count) - trashed_before )) -ge 1000 ]'
check "the disk is still as before" eval 'wait_for 60 idle_and_synced && [ "$(disk_listing)" = "$before" ]'
check "the client stops on SIGTERM" stop_client
check "after a restart the folder is still out" \
  eval 'start_client && synced_now && files_below_are "$folder/Архив 2024" 0 && excluded_has "\"Архив 2024\" in [f[\"path\"] for f in e[\"folders\"]]"'

finish "all end-to-end checks of folders left out passed"
