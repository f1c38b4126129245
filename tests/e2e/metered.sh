#!/usr/bin/env bash
# The network's pause: the real headless client and devdisk, with NetworkManager and UPower mocked
# (python3-dbusmock) on the private system bus that tests/support/with-system-bus starts, inside
# the keyring session of tests/support/with-keyring. Argument: the build folder.
set -uo pipefail
source "$(dirname "$0")/common.sh" "$1"
# dbusmock comes as a Debian package, for the system's Python.
py=/usr/bin/python3
# GIO would choose NetworkManager's monitor on its own once NetworkManager is on the bus; named
# here so that a failure to reach the mock shows instead of a silent fallback.
export GIO_USE_NETWORK_MONITOR=networkmanager

nm=(--dest org.freedesktop.NetworkManager --object-path /org/freedesktop/NetworkManager)
upower=(--dest org.freedesktop.UPower --object-path /org/freedesktop/UPower)
on_bus() { gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }
# NetworkManager's Metered: 1 yes, 2 no (GIO also counts 3, a guessed yes).
set_metered() {
  gdbus call --system "${nm[@]}" --method org.freedesktop.DBus.Mock.SetProperty \
    /org/freedesktop/NetworkManager org.freedesktop.NetworkManager Metered "<uint32 $1>" >/dev/null
}
set_battery() {
  gdbus call --system "${upower[@]}" --method org.freedesktop.DBus.Properties.Set \
    org.freedesktop.UPower OnBattery "<$1>" >/dev/null
}

"$py" -m dbusmock --system --template networkmanager >"$work/nm.log" 2>&1 &
pids+=($!)
"$py" -m dbusmock --system --template upower >"$work/upower.log" 2>&1 &
pids+=($!)
wait_for 10 on_bus org.freedesktop.NetworkManager && wait_for 10 on_bus org.freedesktop.UPower ||
  { echo "FAIL - the mocked NetworkManager and UPower did not start"; exit 1; }
# The template has no Metered yet; a newer NetworkManager always has it.
gdbus call --system "${nm[@]}" --method org.freedesktop.DBus.Mock.AddProperty \
  org.freedesktop.NetworkManager Metered "<uint32 2>" >/dev/null

start_devdisk || { echo "FAIL - devdisk did not start"; exit 1; }
OSTREL_E2E_SYSTEM_BUS="$DBUS_SYSTEM_BUS_ADDRESS"
start_client || { echo "FAIL - the client did not start"; exit 1; }
login_args "$url" demo@ostrel.local "$demo_password" | ctl login - >/dev/null
ctl set_folder "{\"folder\": \"$folder\"}" >/dev/null
check "the client signs in and syncs" wait_for 20 idle_and_synced

on_disk() {  # on_disk NAME CONTENT: the demo account's top-level file NAME holds CONTENT
  local node
  node="$(admin GET "/admin/trees/personal/$demo_id/path?path=$1" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' 2>/dev/null)" &&
    [ "$(admin GET "/admin/nodes/$node/content")" = "$2" ]
}
not_on_disk() { ! on_disk "$@"; }
message_is() { field_is message "$1"; }
paused_with() { field_is state paused && field_is message "$1"; }
network_says() {  # network_says PYTHON-CONDITION on the `network_state` record n
  ctl network_state | python3 -c "import json,sys; n=json.load(sys.stdin); sys.exit(not ($1))"
}
# A file written while paused stays on this computer over a few of the engine's settle delays.
stays_local() {
  echo "$2" >"$folder/$1"
  sleep 3
  not_on_disk "$1" "$2"
}
refused_with() {  # refused_with TEXT CTL-ARGS...: exit 1 and TEXT on stderr
  local text="$1" out
  shift
  out="$(ctl "$@" 2>&1 >/dev/null)"
  [ $? -eq 1 ] && [[ "$out" == *"$text"* ]]
}

check "the settings are pause on metered, not on battery" \
  network_says 'n["pause"] == {"onMetered": True, "onBattery": False} and n["proxy"]["mode"] == "system"'

set_metered 1
check "a metered connection pauses sync within 3 s" \
  wait_for 3 paused_with "Пауза: лимитное подключение"
check "network_state sees the metered connection" network_says 'n["conditions"]["metered"]'
check "a new file is not uploaded while metered" stays_local metered.txt "лимит"
check "sync_now without once is refused, naming the pause" \
  refused_with "подключение лимитное" sync_now
set_metered 2
check "sync resumes within 3 s of the metered connection ending" \
  wait_for 3 eval '! field_is state paused'
check "the file then uploads" wait_for 15 on_disk metered.txt "лимит"

set_metered 1
wait_for 3 paused_with "Пауза: лимитное подключение"
echo "один раз" >"$folder/once.txt"
check "sync_now with once syncs one cycle through the pause" \
  eval 'ctl sync_now "{\"once\": true}" | grep -qx null'
check "the once file uploads" wait_for 15 on_disk once.txt "один раз"
check "and the pause is back after it" wait_for 5 paused_with "Пауза: лимитное подключение"
set_metered 2
wait_for 5 idle_and_synced

set_battery true
check "network_state sees the battery" wait_for 3 network_says 'n["conditions"]["onBattery"]'
check "on battery with its setting off, sync goes on" idle_and_synced
check "set_network turns the battery's pause on, leaving the rest" \
  eval 'ctl set_network "{\"pause\": {\"onBattery\": true}}" >/dev/null &&
        network_says "n[\"pause\"] == {\"onMetered\": True, \"onBattery\": True} and n[\"conditions\"][\"onBattery\"]"'
check "the battery's pause shows at once" wait_for 3 paused_with "Пауза: работа от батареи"
check "a new file is not uploaded on battery" stays_local battery.txt "батарея"
set_battery false
check "sync resumes within 3 s of the mains coming back" \
  wait_for 3 eval '! field_is state paused'
check "the battery file then uploads" wait_for 15 on_disk battery.txt "батарея"

wait_for 10 idle_and_synced
ctl pause '{"paused": true}' >/dev/null
set_metered 1
set_battery true
wait_for 3 network_says 'n["conditions"] == {"metered": True, "onBattery": True}'
check "under the user's pause the status stays the user's" paused_with "Синхронизация на паузе"
set_metered 2
set_battery false
wait_for 3 network_says 'n["conditions"] == {"metered": False, "onBattery": False}'
sleep 1
check "the user's pause survives both ending" paused_with "Синхронизация на паузе"
check "and nothing is uploaded meanwhile" stays_local user.txt "пользователь"
ctl pause '{"paused": false}' >/dev/null
check "the user's resume syncs the file" wait_for 15 on_disk user.txt "пользователь"

finish "network pause checks passed"
