# The sync folder the file manager tests look at, made through the real client and devdisk;
# sourced after common.sh. make_shell_world [NAME...] signs in, syncs synced.txt, the NAMEs,
# an ignored name and held/gone.txt, then deletes held/gone.txt (held for the user) and has
# the disk refuse the upload of refused.txt (named in a note). The disk keeps refusing
# uploads until `admin DELETE /admin/faults`.
pending_has() {
  ctl state | python3 -c 'import json,sys; sys.exit(sys.argv[1] not in [p["path"] for p in json.load(sys.stdin)["pending"]])' "$1"
}
nothing_under_way() {
  ctl state | python3 -c 'import json,sys; s=json.load(sys.stdin); sys.exit(s["state"] != "idle" or s["progress"] is not None)' 2>/dev/null
}
all_on_disk() {  # all_on_disk NAME...: each is on the disk and the client is idle
  local name
  for name in "$@"; do
    admin GET "/admin/trees/personal/$demo_id/path" -G --data-urlencode "path=$name" >/dev/null ||
      return 1
  done
  idle_and_synced
}

make_shell_world() {
  start_devdisk || { echo "FAIL - devdisk did not start"; exit 1; }
  check "client starts" start_client
  check "signed in with a sync folder" eval \
    'login_args "$url" demo@ostrel.local "$demo_password" | ctl login - >/dev/null &&
     ctl set_folder "{\"folder\": \"$folder\"}" >/dev/null && wait_for 30 idle_and_synced'
  local name
  echo synced >"$folder/synced.txt"
  for name in "$@"; do echo "$name" >"$folder/$name"; done
  mkdir -p "$folder/held"
  echo "to be deleted here" >"$folder/held/gone.txt"
  echo "lock" >"$folder/~\$ignored.docx"
  ctl sync_now >/dev/null
  check "the files are synced" wait_for 60 all_on_disk synced.txt "$@" held/gone.txt
  rm "$folder/held/gone.txt"
  admin POST /admin/faults -H 'Content-Type: application/json' \
    -d '{"method": "POST", "path": "/api/v1/uploads", "action": "status", "status": 409, "times": 1000000}' >/dev/null
  echo "refused" >"$folder/refused.txt"
  ctl sync_now >/dev/null
  check "the deletion waits for the user" wait_for 60 pending_has held/gone.txt
  check "the client is idle again" wait_for 60 nothing_under_way
  check "the pass names the refused name in a note" eval '[[ "$(field detail)" == *refused.txt* ]]'
}
