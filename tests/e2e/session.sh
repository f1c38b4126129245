#!/usr/bin/env bash
# Sign-in, folder choice, restart and sign-out, inside the private session that
# tests/e2e/run prepares. Argument: the build folder.
set -uo pipefail
source "$(dirname "$0")/common.sh" "$1"
start_devdisk || { echo "FAIL - devdisk did not start"; exit 1; }

on_disk() {  # on_disk NAME CONTENT: the demo account's top-level file NAME holds CONTENT
  local node
  node="$(admin GET "/admin/trees/personal/$demo_id/path?path=$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')" &&
    [ "$(admin GET "/admin/nodes/$node/content")" = "$2" ]
}
put_on_disk() {  # put_on_disk NAME CONTENT: a new top-level file, as the web interface adds it
  printf '%s' "$2" | admin PUT "/admin/trees/personal/$demo_id/files?name=$1" --data-binary @- \
    -H 'Content-Type: application/octet-stream' >/dev/null
}
local_file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
token_stored() { [ -n "$(secret-tool lookup service Ostrel account device-token 2>/dev/null)" ]; }
token_gone() { ! token_stored; }

refused_with() {  # refused_with TEXT CTL-ARGS...: exit 1 and TEXT on stderr
  local text="$1" out
  shift
  out="$(ctl "$@" 2>&1 >/dev/null)"
  [ $? -eq 1 ] && [[ "$out" == *"$text"* ]]
}
login_through_stdin() { login_args "$@" | ctl login - | grep -qx null; }
wrong_password_refused() {
  local out
  out="$(login_args "$url" demo@ostrel.local nope | ctl login - 2>&1 >/dev/null)"
  [ $? -eq 1 ] && [ -n "$out" ]
}
signed_in_with_folder() {  # signed_in_with_folder STATE...: the state is one of them
  local state
  state="$(field state)"
  [[ " $* " == *" $state "* ]] && field_is email demo@ostrel.local && field_is folder "$folder"
}
# activity_lists KIND:PATH...: `ctl activity` holds each of them.
activity_lists() {
  ctl activity | python3 -c '
import json, sys
records = json.load(sys.stdin)
listed = {(r["kind"], r["path"]) for r in records}
wanted = {tuple(item.split(":", 1)) for item in sys.argv[1:]}
sys.exit(0 if wanted <= listed else 1)' "$@"
}
streamed_status() { wait_for 5 grep -q '"event": *"status"' "$work/events.log"; }
second_refused() {
  ! "$ostrel" --headless >"$work/second.log" 2>&1 &&
    grep -q 'запуск Ostrel: Ostrel уже запущен' "$work/second.log"
}
# Another data directory gets past the data lock; the live socket still stops it.
second_on_the_socket_refused() {
  mkdir -p "$work/data2"
  ! XDG_DATA_HOME="$work/data2" timeout 20 "$ostrel" --headless >"$work/second.log" 2>&1 &&
    grep -q 'Ostrel уже запущен: на сокете управления .* отвечает другой экземпляр' \
      "$work/second.log" && idle_and_synced
}

# A hostile neighbour on the control socket: 70 connections that say nothing, a request
# nested 100,000 deep, and a folder with a NUL in it. The client answers throughout and
# keeps its folder.
hostile_requests_hold() {
  python3 - "$XDG_RUNTIME_DIR/ostrel/control.sock" <<'PY' && ctl state >/dev/null && field_is folder "$folder"
import json, socket, sys
path = sys.argv[1]
def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)  # blocking: waits while the backlog is full instead of failing
    s.settimeout(10)
    return s
def ask(s, line):
    s.sendall(line + b"\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the client hung up")
        data += chunk
    return json.loads(data)
idle = [connect() for _ in range(70)]
deep = b"[" * 100000 + b"]" * 100000
reply = ask(connect(), b'{"cmd":"update_state","args":{"x":' + deep + b"}}")
assert "err" in reply and "вложенность" in reply["err"], reply
reply = ask(connect(), json.dumps({"cmd": "set_folder", "args": {"folder": "/tmp\u0000/sub"}}).encode())
assert "err" in reply and "нулевых" in reply["err"], reply
PY
}

check "client starts signed out" start_client
check "state is login" field_is state login
# The command line and the headless client start fast because they load no window libraries.
no_window_libraries() { ! grep -qE 'libgtk-3|libwebkit2gtk' "/proc/$client_pid/maps"; }
check "the headless client has loaded neither GTK nor WebKit" no_window_libraries
check "plain HTTP to a host that only starts with 127.0.0.1 is refused" \
  refused_with "Адрес диска должен начинаться с https://" \
  login "$(login_args http://127.0.0.1.example.com demo@ostrel.local "$demo_password")"
check "a wrong password is refused" wrong_password_refused
check "login succeeds (arguments from stdin)" \
  login_through_stdin "$url//" " demo@ostrel.local " "$demo_password"
check "state is setup with the account" \
  eval 'field_is state setup && field_is email demo@ostrel.local && field_is server "$url"'
check "the token is in the keyring" token_stored

ctl --events >"$work/events.log" 2>&1 &
events_pid=$!
pids+=("$events_pid")
sleep 1
check "set_folder with spaces around the path succeeds" \
  eval 'ctl set_folder "{\"folder\": \"  $folder  \"}" | grep -qx null'
check "the folder exists and sync has started" \
  eval '[ -d "$folder" ] && signed_in_with_folder syncing idle'
check "a status event was streamed" streamed_status
kill "$events_pid" 2>/dev/null || true

echo "made here" >"$folder/local.txt"
check "a file written in the folder appears on the disk" wait_for 15 on_disk local.txt "made here"
check "a file added on the disk" put_on_disk remote.txt "made on the disk"
check "sync_now succeeds" eval 'ctl sync_now | grep -qx null'
check "the file added on the disk appears in the folder" \
  wait_for 15 local_file_is "$folder/remote.txt" "made on the disk"
check "the state is idle and everything is synced" wait_for 15 idle_and_synced
check "ctl activity lists the upload and the download" \
  wait_for 10 activity_lists uploaded:local.txt downloaded:remote.txt

check "a second client on the same data directory is refused" second_refused
check "a second client on another data directory is refused; the first still answers" \
  second_on_the_socket_refused
check "the client stops on SIGTERM" stop_client
check "the client starts again" start_client
check "still signed in after the restart (token read from the keyring)" \
  signed_in_with_folder syncing idle
check "the engine is idle again after the restart" wait_for 15 idle_and_synced
check "the activity is kept across the restart" \
  activity_lists uploaded:local.txt downloaded:remote.txt

backup_source="$work/home/Проекты"
mkdir -p "$backup_source/Сметы"
printf 'план' >"$backup_source/план.txt"
printf 'смета на март' >"$backup_source/Сметы/март.txt"
first_source() {  # first_source KEY: that key of the first backup source, or of the record
  ctl backup_state | python3 -c '
import json, sys
record = json.load(sys.stdin)
key = sys.argv[1]
value = record[key] if key in record else record["sources"][0][key]
print("null" if value is None else value)' "$1"
}
backup_on_disk() {  # backup_on_disk PATH CONTENT: below this computer's copies
  local device node
  device="$(first_source device)"
  node="$(admin GET "/admin/trees/personal/$demo_id/path" --get \
    --data-urlencode "path=Резервные копии компьютеров/$device/$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')" &&
    [ "$(admin GET "/admin/nodes/$node/content")" = "$2" ]
}
backup_done() {
  [ "$(first_source state)" = ok ] && [ "$(first_source files)" = 2 ] &&
    [ "$(first_source bytes)" = "$(cat "$backup_source/план.txt" "$backup_source/Сметы/март.txt" | wc -c)" ]
}
check "idle connections, a deep request and a NUL in a path leave the client answering" \
  hostile_requests_hold
check "backup_add of a folder succeeds" \
  eval 'ctl backup_add "{\"path\": \"$backup_source\", \"kind\": \"folder\", \"name\": null}" | grep -qx null'
check "backup_add of the same folder again is refused" \
  refused_with "Пересекается с папкой «Проекты», она уже копируется" \
  backup_add "{\"path\": \"$backup_source/Сметы\", \"kind\": \"folder\", \"name\": null}"
check "the backup copy appears on the disk" wait_for 20 backup_on_disk "Проекты/Сметы/март.txt" "смета на март"
check "backup_state shows ok with the file count and size" wait_for 20 backup_done
check "backup_every with 2 hours is refused" refused_with "Такого расписания нет" \
  backup_every '{"id": 1, "hours": 2}'

check "logout succeeds" eval 'ctl logout | grep -qx null'
check "the state is login without a folder" eval 'field_is state login && field_is folder null'
check "the token is gone from the keyring" token_gone
check "the client stops again" stop_client
check "the client starts signed out after logout" eval 'start_client && field_is state login'
check "an unknown command is refused with exit 1" refused_with "no_such_command" no_such_command
check "ostrel --help names the modes" eval \
  '"$ostrel" --help | grep -q -- "--background" && "$ostrel" --help | grep -q -- "--headless" && "$ostrel" --help | grep -q "ostrel ctl --help"'
check "ostrel ctl --help lists the commands with their arguments" eval \
  '"$ostrel" ctl --help | grep -qx "  set_folder {\"folder\": путь без нулевых символов}" && [ "$("$ostrel" ctl --help | grep -c "^  [a-z_]*\( {\|$\)")" -ge 35 ]'

finish
