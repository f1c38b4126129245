#!/usr/bin/env bash
# The file manager extensions against the real headless client and devdisk, inside the
# private session that tests/e2e/run prepares (alone: tests/support/with-keyring
# tests/e2e/shell.sh build/test). Each built module (Nautilus, Nemo, Caja) is loaded by
# the tests' own loader, shell-probe, with no display; it is handed plain file objects and
# its emblems and menu items are compared with what the files are in the sync folder.
set -uo pipefail
source "$(dirname "$0")/common.sh" "$1"
source "$(dirname "$0")/shell_world.sh"
file_managers=(nautilus nemo caja)
for fm in "${file_managers[@]}"; do
  [ -x "$build/shell-probe" ] && [ -f "$build/extensions/libostrel-$fm.so" ] ||
    { echo "FAIL - the $fm module or the loader is not built"; exit 1; }
done

# One loader per file manager, kept running: its module keeps its connection and cache.
declare -A probe_in probe_out
start_probe() {  # start_probe FM [ENV...]
  local fm="$1" in out
  shift
  mkfifo "$work/$fm.in" "$work/$fm.out"
  env "$@" "$build/shell-probe" "$fm" "$build/extensions/libostrel-$fm.so" \
    <"$work/$fm.in" >"$work/$fm.out" 2>>"$work/probe.log" &
  pids+=($!)
  exec {in}>"$work/$fm.in" {out}<"$work/$fm.out"
  probe_in[$fm]=$in
  probe_out[$fm]=$out
  local ready
  read -r -t 20 ready <&"$out" && [ "$ready" = ready ]
}
escaped() {  # a path as the probe reads it: \, newline and tab escaped
  local s="${1//\\/\\\\}"
  s="${s//$'\n'/\\n}"
  printf '%s' "${s//$'\t'/\\t}"
}
probe() {  # probe FM VERB ARG...: prints the probe's one-line answer
  local fm="$1" line reply
  shift
  line="$1"
  shift
  for arg in "$@"; do line+=$'\t'"$(escaped "$arg")"; done
  printf '%s\n' "$line" >&"${probe_in[$fm]}"
  read -r -t 30 reply <&"${probe_out[$fm]}" && printf '%s\n' "$reply"
}

base_menu="Открыть Ostrel|Открыть на диске в браузере|Синхронизировать сейчас"
waiting_menu="$base_menu|Восстановить|Удалить и на диске"
shows() {  # shows FM PATH EMBLEM MENU: the file's emblem and menu are these ("-": none)
  local answer emblem menu
  answer="$(probe "$1" ask "$2")" || return 1
  IFS=$'\t' read -r _ emblem menu <<<"$answer"
  [ "$emblem" = "$3" ] && [ "$menu" = "$4" ] && return 0
  echo "  $1: $(escaped "$2"): $answer" >&2
  return 1
}
comes_to() {  # comes_to FM PATH EMBLEM MENU [SECONDS]: shows so once a change reaches it
  local deadline=$((SECONDS + ${5:-20}))
  until shows "$@" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { shows "$@"; return 1; }
    probe "$1" invalidated "$2" 2 >/dev/null
  done
}
invalidated() { [ "$(probe "$1" invalidated "$2" "$3")" = invalidated ]; }

# Names that need care on the socket: ":", a space, a newline, Cyrillic in NFC and in NFD,
# 255 bytes; and a link to a file beside them.
nfc=$'\u0439\u0451.txt'
nfd=$'\u0438\u0306\u0435\u0308-nfd.txt'
long="$(printf 'x%.0s' $(seq 251)).txt"
odd_names=("a:b.txt" "with space.txt" $'line\nbreak.txt' "$nfc" "$nfd" "$long")
make_shell_world "${odd_names[@]}"
ln -s synced.txt "$folder/link"
outside="$work/outside.txt"
echo outside >"$outside"

for fm in "${file_managers[@]}"; do
  check "$fm: the module loads with no display" start_probe "$fm"
done
for fm in "${file_managers[@]}"; do
  check "$fm: a synced file" shows "$fm" "$folder/synced.txt" emblem-ostrel-synced "$base_menu"
  for name in "${odd_names[@]}"; do
    check "$fm: a synced file named $(escaped "$name" | cut -c1-40)" \
      shows "$fm" "$folder/$name" emblem-ostrel-synced "$base_menu"
  done
  check "$fm: an ignored name" shows "$fm" "$folder/~\$ignored.docx" emblem-ostrel-ignored \
    "$base_menu"
  check "$fm: a folder above a held deletion waits, with the pending list's actions" \
    shows "$fm" "$folder/held" emblem-ostrel-waiting "$waiting_menu"
  check "$fm: a name the disk refused is in error" \
    shows "$fm" "$folder/refused.txt" emblem-ostrel-error "$base_menu"
  check "$fm: the sync folder shows the most urgent state below it" \
    shows "$fm" "$folder" emblem-ostrel-error "$base_menu"
  check "$fm: a path outside the folder: no emblem, no menu" shows "$fm" "$outside" - -
  check "$fm: a link inside the folder is invisible to sync: no emblem, no menu" \
    shows "$fm" "$folder/link" - -
  check "$fm: two waiting and synced items together: no decision items" \
    eval '[ "$(probe "$fm" menu "$folder/held" "$folder/synced.txt")" = "$base_menu" ]'
done

# A file being uploaded while the disk holds its upload back, then synced: the change is
# pushed and the module invalidates the file.
admin DELETE /admin/faults >/dev/null
admin POST /admin/faults -H 'Content-Type: application/json' \
  -d '{"path": "/api/v1/uploads*", "action": "delay", "delay_ms": 6000, "times": 1}' >/dev/null
head -c 300000 /dev/urandom >"$folder/moving.bin"
ctl sync_now >/dev/null
check "nautilus: a file being uploaded" \
  comes_to nautilus "$folder/moving.bin" emblem-ostrel-syncing "$base_menu"
check "nautilus: the upload's end is pushed, and it shows synced" \
  comes_to nautilus "$folder/moving.bin" emblem-ostrel-synced "$base_menu" 30
admin DELETE /admin/faults >/dev/null

# Paused and resumed: the view changes wholly, every file shown is asked again.
ctl pause '{"paused": true}' >/dev/null
for fm in "${file_managers[@]}"; do
  check "$fm: paused" comes_to "$fm" "$folder/synced.txt" emblem-ostrel-paused "$base_menu"
done
ctl pause '{"paused": false}' >/dev/null
check "nautilus: resumed" comes_to nautilus "$folder/synced.txt" emblem-ostrel-synced "$base_menu"

# The menu's "Восстановить" on the folder: the client brings the deleted file back. The resume
# dropped what the module held; a file manager asks again for what it shows, so does this.
check "nemo: the folder waits again after the resume" \
  comes_to nemo "$folder/held" emblem-ostrel-waiting "$waiting_menu"
check "nemo: the restore item runs" \
  eval '[ "$(probe nemo activate "Восстановить" "$folder/held")" = activated ]'
check "the deleted file is restored" wait_for 60 test -f "$folder/held/gone.txt"
check "caja: the folder is synced after the restore" \
  comes_to caja "$folder/held" emblem-ostrel-synced "$base_menu" 60

# The client stopped: no emblem, no menu, every call ends at once; back when it starts.
for fm in "${file_managers[@]}"; do probe "$fm" invalidated "$folder/synced.txt" 0 >/dev/null; done
check "the client stops" stop_client
for fm in "${file_managers[@]}"; do
  check "$fm: its files are invalidated when the client goes" invalidated "$fm" "$folder/synced.txt" 10
  check "$fm: without the client: no emblem, no menu" shows "$fm" "$folder/synced.txt" - -
done
check "the client starts again" start_client
for fm in "${file_managers[@]}"; do
  check "$fm: the emblem is back when the client is" \
    comes_to "$fm" "$folder/synced.txt" emblem-ostrel-synced "$base_menu" 20
done

# A peer that takes the connection and never answers: the call returns in progress and
# ends with no emblem.
silent="$work/silent"
mkdir -p "$silent/ostrel"
chmod 700 "$silent" "$silent/ostrel"
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1]); s.listen(8)
held = []
while True:
    held.append(s.accept()[0])
' "$silent/ostrel/shell.sock" &
pids+=($!)
wait_for 10 test -S "$silent/ostrel/shell.sock"
eval "exec ${probe_in[nautilus]}>&- ${probe_out[nautilus]}<&-"  # the first loader ends
rm -f "$work/nautilus.in" "$work/nautilus.out"
check "nautilus: the loader starts beside a peer that never answers" \
  start_probe nautilus XDG_RUNTIME_DIR="$silent"
check "nautilus: the call returns in progress and ends with no emblem, no menu" \
  eval '[ "$(probe nautilus ask "$folder/synced.txt")" = "in-progress	-	-" ]'

finish "the file manager extensions show what the client says"
