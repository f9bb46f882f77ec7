#!/usr/bin/env bash
# The operator's scenario on a Debian system with systemd as PID 1, run inside the guest that
# tools/test-systemd-guest.sh boots: the packages installed with apt, instances of kvrdx@ run
# through systemd, and everything an operator relies on checked from outside, as root, as a
# member of the kvrdx group and as another user; a reload that waits for the new run and fails
# with it, the journal priorities of error and crash lines, and a crash's dump that the upload
# path unit sends to a loopback collector. Every check prints "ok:" or
# "FAIL:"; the figures an operator looks at (exit codes, the status line, the security score)
# also go to <share>/results/transcript.txt, and "passed" or "failed" to <share>/results/status.
#
#   systemd-guest-scenario.sh SHARE    SHARE: the folder with the three .deb files
set -uo pipefail
SHARE=$1
RESULTS=$SHARE/results
TRANSCRIPT=$RESULTS/transcript.txt
: >"$TRANSCRIPT"
passed=0
failed=0
SCENARIO_START=$SECONDS

log() { echo "guest[$((SECONDS - SCENARIO_START))s]: $*"; }
note() { log "$*"; echo "$*" >>"$TRANSCRIPT"; }
ok() { passed=$((passed + 1)); log "ok: $*"; }
fail() { failed=$((failed + 1)); log "FAIL: $*"; echo "FAIL: $*" >>"$TRANSCRIPT"; }
# expect DESCRIPTION COMMAND...: one check, passed when the command succeeds.
expect() {
  local what=$1; shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
not() { ! "$@"; }
# until_true SECONDS COMMAND...: waits for the command to succeed; fails after the limit.
until_true() {
  local limit=$1 end; shift
  end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.5
  done
}
prop() { systemctl show -P "$2" "kvrdx@$1.service"; }
is_state() { [ "$(prop "$1" ActiveState)" = "$2" ]; }
# The journal is read by counting a message's lines before and after an event: journald
# may store a line a moment after the event, so a check waits for the count to grow.
journal_count() { journalctl -q -o cat -u "$1" | grep -c -- "$2"; } # UNIT PATTERN
journal_grew() { [ "$(journal_count "$1" "$2")" -gt "$3" ]; }     # UNIT PATTERN BEFORE
journal_last() { journalctl -q -o cat -u "$1" | grep -- "$2" | tail -n 1; }
ctl() { kvrdx-ctl "/run/kvrdx/$1.sock" "${@:2}"; }
dumps_of() { ls -1t /var/lib/kvrdx/"$1"/mods/dozidudize/dumps/*.dmp 2>/dev/null; }
# A new server process (not the one given) is up and its start-up is complete.
restarted() { local pid; pid=$(prop "$1" MainPID); [ "$pid" != 0 ] && [ "$pid" != "$2" ] && is_state "$1" active; }
# Processes of the kvrdx user still alive.
kvrdx_processes() {
  local uid p n=0
  uid=$(id -u kvrdx 2>/dev/null) || { echo 0; return; }
  for p in /proc/[0-9]*; do
    [ "$(stat -c %u "$p" 2>/dev/null)" = "$uid" ] && n=$((n + 1))
  done
  echo $n
}

DEBS=/root/kvr-debs
mkdir -p $DEBS
cp "$SHARE"/*.deb $DEBS/
chmod 0644 $DEBS/*.deb
PKG_FILES=("$DEBS"/kvrdx-server_*.deb "$DEBS"/kvrdx-sdk_*.deb "$DEBS"/kvrdx-server-dbgsym_*.deb)
PKG_NAMES=(kvrdx-server kvrdx-sdk kvrdx-server-dbgsym)
export DEBIAN_FRONTEND=noninteractive
note "guest: $(. /etc/os-release && echo "$PRETTY_NAME"), $(systemctl --version | head -1), kernel $(uname -r)"

# --- Install --------------------------------------------------------------------------------
apt_install() { apt-get install -y -q --no-install-recommends "$@" >>"$RESULTS/apt.log" 2>&1; }
installed_ok() {
  local p
  for p in "${PKG_NAMES[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || return 1
  done
}
start=$SECONDS
apt_install "${PKG_FILES[@]}"
code=$?
note "install: apt-get install ./kvrdx-server ./kvrdx-sdk ./kvrdx-server-dbgsym: exit $code ($((SECONDS - start)) s)"
expect "apt-get install of the three packages exits 0" [ "$code" = 0 ]
expect "all three packages are configured (install ok installed)" installed_ok
gecos=$(getent passwd kvrdx | cut -d: -f5)
expect "the system user kvrdx exists with the comment 'KVR-DX game server' (got '$gecos')" \
  [ "$gecos" = "KVR-DX game server" ]
has_group() { getent group "$1" >/dev/null; }
expect "the group kvrdx exists" has_group kvrdx
expect "/var/lib/kvrdx is kvrdx:kvrdx 0750" [ "$(stat -c '%U:%G %a' /var/lib/kvrdx 2>&1)" = "kvrdx:kvrdx 750" ]
expect "/run/kvrdx is kvrdx:kvrdx 0750" [ "$(stat -c '%U:%G %a' /run/kvrdx 2>&1)" = "kvrdx:kvrdx 750" ]
expect "/etc/kvrdx exists" [ -d /etc/kvrdx ]
apt_install --reinstall "${PKG_FILES[@]}"
code=$?
note "reinstall: exit $code"
expect "apt-get install --reinstall exits 0" [ "$code" = 0 ]

# --- An instance -----------------------------------------------------------------------------
useradd --create-home --groups kvrdx alice
useradd --create-home bob
# Shorter waits than the shipped ones, for the test's sake only: the watchdog fires after 10 s
# instead of 30 and a restart comes after 1 s instead of 5. Everything else is the unit as shipped.
mkdir -p /etc/systemd/system/kvrdx@.service.d
printf '[Service]\nWatchdogSec=10\nRestartSec=1\n' >/etc/systemd/system/kvrdx@.service.d/50-test-timing.conf
echo 'KVRDX_OPTIONS="--port 22500 --maxplayers 8"' >/etc/kvrdx/main.conf
systemctl daemon-reload
start=$SECONDS
systemctl enable --now kvrdx@main >>"$RESULTS/systemctl.log" 2>&1
code=$?
note "systemctl enable --now kvrdx@main: exit $code ($((SECONDS - start)) s)"
expect "systemctl enable --now kvrdx@main exits 0" [ "$code" = 0 ]
expect "kvrdx@main is active" is_state main active
expect "kvrdx@main is enabled" [ -L /etc/systemd/system/multi-user.target.wants/kvrdx@main.service ]
status_text() { prop main StatusText | grep -q "Players"; }
expect "the mod's status text reaches systemd" until_true 15 status_text
status_line=$(systemctl status --no-pager kvrdx@main | grep -m1 'Status:' | sed 's/^[[:space:]]*//')
note "status line: $status_line"
expect "systemctl status shows the mod's status text" grep -q 'Status: "Dozidudize  Players 0/8  Port 22500' <<<"$status_line"

# --- The admin socket: who may use it ------------------------------------------------------------
main_pid=$(prop main MainPID)
# user, expected: the reply's pid or "denied"
for entry in root:allowed alice:allowed bob:denied; do
  user=${entry%%:*} want=${entry#*:}
  reply=$(runuser -u "$user" -- kvrdx-ctl /run/kvrdx/main.sock .status 2>&1)
  code=$?
  note "kvrdx-ctl .status as $user ($(id -nG "$user" | tr ' ' ,)): exit $code"
  if [ "$want" = allowed ]; then
    expect "kvrdx-ctl as $user is answered with the server's pid ($reply)" \
      grep -q "\"pid\": *$main_pid\b" <<<"$reply"
  else
    refused() { [ "$code" != 0 ] && ! grep -q '"pid"' <<<"$reply"; }
    expect "kvrdx-ctl as $user is refused with a non-zero exit ($code: $reply)" refused
  fi
done

# --- logrotate -------------------------------------------------------------------------------
LOG=/var/lib/kvrdx/main/logs/server.log
logrotate -f /etc/logrotate.d/kvrdx-server >"$RESULTS/logrotate.log" 2>&1
code=$?
note "logrotate -f: exit $code"
expect "logrotate -f exits 0 ($(tr '\n' ' ' <"$RESULTS/logrotate.log"))" [ "$code" = 0 ]
rotated=$(ls /var/lib/kvrdx/main/logs/server.log-* 2>/dev/null | head -1)
expect "logrotate keeps the old log as a dated file ($rotated)" [ -s "${rotated:-/nonexistent}" ]
expect "the dated log belongs to kvrdx" [ "$(stat -c %U "$rotated" 2>&1)" = kvrdx ]
logged() { grep -q "> status \[admin uid 0\]" "$LOG"; }
expect "the emptied log has no later command yet" not logged
ctl main status >/dev/null 2>&1
expect "the server goes on writing its log after the rotation" until_true 10 logged
expect "and starts at the top of the emptied file" [ "$(stat -c %s "$LOG")" -lt "$(stat -c %s "$rotated")" ]

# --- Crashes: a SIGSEGV and a hang the watchdog ends, each with its dump and a restart ------------
check_crash() { # check_crash HOW SIGNAL-NAME
  local how=$1 signame=$2 pid dumps_before dump restarts crash_lines watchdog_lines
  systemctl reset-failed kvrdx@main 2>/dev/null
  pid=$(prop main MainPID)
  # Without a server, a signal to "pid 0" would go to this scenario's own process group.
  if [ -z "$pid" ] || [ "$pid" = 0 ]; then
    fail "$how: kvrdx@main has no server process to crash"
    return
  fi
  restarts=$(prop main NRestarts)
  dumps_before=$(dumps_of main | wc -l)
  crash_lines=$(journal_count kvrdx@main "The server crashed with $signame")
  watchdog_lines=$(journal_count kvrdx@main "Watchdog timeout")
  case "$how" in
    segv) kill -SEGV "$pid" ;;
    hang) kill -STOP "$pid" ;;
  esac
  expect "$how: the server is started again" until_true 60 restarted main "$pid"
  expect "$how: systemd counts the restart" [ "$(prop main NRestarts)" -gt "$restarts" ]
  expect "$how: one more dump" [ "$(dumps_of main | wc -l)" -gt "$dumps_before" ]
  dump=$(dumps_of main | head -1)
  expect "$how: the dump is a whole minidump readable by the kvrdx group member alice ($dump)" \
    [ "$(runuser -u alice -- head -c 4 "$dump" 2>&1)" = MDMP ]
  expect "$how: the dump is 0640 kvrdx:kvrdx" [ "$(stat -c '%a %U:%G' "$dump" 2>&1)" = "640 kvrdx:kvrdx" ]
  expect "$how: bob may not read the dump" not runuser -u bob -- head -c 4 "$dump" >/dev/null 2>&1
  expect "$how: the journal has the crash line" \
    until_true 15 journal_grew kvrdx@main "The server crashed with $signame" "$crash_lines"
  [ "$how" = hang ] && expect "$how: it was systemd's watchdog" \
    until_true 15 journal_grew kvrdx@main "Watchdog timeout" "$watchdog_lines"
  note "$how: $(journal_last kvrdx@main "The server crashed")"
  # For the host to read with the symbol files.
  mkdir -p "$RESULTS/dumps"
  cp "$dump" "$RESULTS/dumps/$how.dmp"
}
check_crash segv SIGSEGV
check_crash hang SIGABRT

# --- Crash upload: once configured, a crash reaches a loopback collector with nobody asking ------
UPLOAD=kvrdx-crash-upload@main
DUMPS=/var/lib/kvrdx/main/mods/dozidudize/dumps
GUEST_KEY=9c2e7f4b1a6d3e8f0b5c7a2d4e6f8a1c
expect "$UPLOAD.path is disabled after the install" [ "$(systemctl is-enabled $UPLOAD.path 2>&1)" = disabled ]
systemctl start $UPLOAD.service >>"$RESULTS/systemctl.log" 2>&1
expect "without /etc/kvrdx/crash-upload.conf the upload unit does nothing" \
  [ "$(systemctl show -P ConditionResult $UPLOAD.service)" = no ]
collector=/root/collector
mkdir -p $collector
python3 "$SHARE/crash_collector.py" socorro $collector/port $collector/received >"$RESULTS/collector.log" 2>&1 &
collector_pid=$!
expect "the loopback collector listens" until_true 20 test -s $collector/port
port=$(cat $collector/port 2>/dev/null)
install -m 0640 -g kvrdx /dev/null /etc/kvrdx/crash-upload.conf
printf 'url=http://127.0.0.1:%s/submit?token=%s\nproduct=KVR-DX-Server\nattach-log=yes\n' "$port" "$GUEST_KEY" \
  >/etc/kvrdx/crash-upload.conf
systemctl enable --now $UPLOAD.path >>"$RESULTS/systemctl.log" 2>&1
# The two dumps above wait in the queue too: the next crash sends all of them, oldest first.
queued=$(dumps_of main | wc -l)
pid=$(prop main MainPID)
received() { [ "$(ls $collector/received/*.json 2>/dev/null | wc -l)" -ge "$1" ]; }
if [ -n "$pid" ] && [ "$pid" != 0 ]; then
  kill -SEGV "$pid"
  expect "the crash's dump and the $queued queued before it reach the collector, without a command" \
    until_true 90 received $((queued + 1))
else
  fail "kvrdx@main has no server process to crash for the upload"
fi
expect "the upload unit succeeded" until_true 30 \
  eval '[ "$(systemctl show -P Result $UPLOAD.service)" = success ] && [ "$(systemctl show -P ActiveState $UPLOAD.service)" = inactive ]'
expect "nothing is left queued" [ "$(dumps_of main | wc -l)" = 0 ]
newest=$(ls -1t $DUMPS/uploaded/*.dmp 2>/dev/null | head -1)
last=$(ls -1 $collector/received/*.dmp 2>/dev/null | sort -V | tail -1)
expect "the collector holds the newest dump byte for byte ($newest)" cmp -s "${newest:-/nonexistent}" "${last:-/nonexistent}"
expect "uploaded.log records every upload with its id" \
  [ "$(grep -c ' uploaded/server_.* bp-' $DUMPS/uploaded.log 2>/dev/null)" = $((queued + 1)) ]
expect "the key appears neither in the journal nor in uploaded.log" \
  not grep -rq "$GUEST_KEY" <(journalctl -q -o cat -u "$UPLOAD.service") $DUMPS/uploaded.log
note "upload: $(journalctl -q -o cat -u "$UPLOAD.service" | grep ' sent to ' | tail -1)"
note "collector record: $(tr -d '\n' <"$(ls -1 $collector/received/*.json | sort -V | tail -1)" | tr -s ' ')"
note "kvrdx-crash list (as alice): $(runuser -u alice -- kvrdx-crash list $DUMPS 2>&1 | tail -1)"
shown=$(kvrdx-crash show "$newest" 2>&1)
expect "kvrdx-crash show names a core.so function with its file and line" \
  grep -qE '^ *[0-9]+  core\.so!CServerImpl::[^ ]+.* \[[^]]+\.cpp:[0-9]+\]$' <<<"$shown"
note "kvrdx-crash show: $(grep -m1 '^Crash reason' <<<"$shown"); $(grep -m1 -E 'core\.so!' <<<"$shown" | sed 's/^ *//')"
systemctl disable --now $UPLOAD.path >>"$RESULTS/systemctl.log" 2>&1
kill "$collector_pid" 2>/dev/null
wait "$collector_pid" 2>/dev/null
expect "kvrdx@main runs again after the crash" until_true 60 restarted main "$pid"

# --- Stop ------------------------------------------------------------------------------------
shutdowns=$(journal_count kvrdx@main "dozidudize: shut down after")
start=$SECONDS
systemctl stop kvrdx@main
code=$?
note "systemctl stop kvrdx@main: exit $code ($((SECONDS - start)) s), $(systemctl show -p Result kvrdx@main)"
expect "systemctl stop exits 0" [ "$code" = 0 ]
expect "the mod's Shutdown completed" until_true 15 journal_grew kvrdx@main "dozidudize: shut down after" "$shutdowns"
note "stop: $(journal_last kvrdx@main "dozidudize: shut down after")"
expect "the stop is a success (Result=success)" [ "$(prop main Result)" = success ]
expect "kvrdx@main is inactive" is_state main inactive

# --- A broken mod: a configuration fault, not restarted ------------------------------------------
# This instance has modules of its own (an arm64 folder instead of the link), its mod cut short
# as an interrupted upload leaves it.
base=/var/lib/kvrdx/broken
mkdir -p "$base/arm64"
cp -a /usr/lib/kvrdx/arm64/. "$base/arm64/"
head -c 3000 /usr/lib/kvrdx/arm64/dozidudize.so >"$base/arm64/dozidudize.so"
chown -R kvrdx:kvrdx "$base"
echo 'KVRDX_OPTIONS="--port 22510"' >/etc/kvrdx/broken.conf
systemctl start kvrdx@broken >>"$RESULTS/systemctl.log" 2>&1
code=$?
expect "systemctl start with a truncated mod fails (exit $code)" [ "$code" != 0 ]
# Well past RestartSec: a restart would have come by now.
sleep 6
note "broken mod: $(systemctl show -p ActiveState -p Result -p ExecMainStatus -p NRestarts kvrdx@broken | tr '\n' ' ')"
expect "the broken instance failed with the mod's result 3" [ "$(prop broken ExecMainStatus)" = 3 ]
expect "and stays failed" is_state broken failed
expect "and was not restarted (NRestarts=0)" [ "$(prop broken NRestarts)" = 0 ]
until_true 15 journal_grew kvrdx@broken "dozidudize.so: file is truncated" 0
attempts=$(journal_count kvrdx@broken "dozidudize.so: file is truncated")
expect "the journal has one start attempt with the reason ($attempts)" [ "$attempts" = 1 ]
systemctl reset-failed kvrdx@broken

# --- Reload waits for the new run; error lines carry their priority in the journal -----------------
systemctl reset-failed kvrdx@main
systemctl start kvrdx@main >>"$RESULTS/systemctl.log" 2>&1
MAIN_LOG=/var/lib/kvrdx/main/logs/server.log
run_of() { ctl main .status 2>/dev/null | sed -n 's/.*"run": *\([0-9]*\).*/\1/p'; }
mod_starts() { grep -c "dozidudize: up on port" "$MAIN_LOG"; }
run_before=$(run_of)
starts_before=$(mod_starts)
start=$SECONDS
systemctl reload kvrdx@main >>"$RESULTS/systemctl.log" 2>&1
code=$?
# The log first, at once: the server writes it itself, so the new run's start line is there as
# soon as the mod has started, and the reload must not have returned before that. (The socket
# would not do: a request made during the reset is answered by the new run once it is up.)
starts_after=$(mod_starts)
run_after=$(run_of)
note "systemctl reload kvrdx@main: exit $code ($((SECONDS - start)) s), run ${run_before:-?} -> ${run_after:-?}"
expect "systemctl reload exits 0" [ "$code" = 0 ]
next_run() { [ -n "$run_before" ] && [ "${run_after:-0}" = $((run_before + 1)) ]; }
expect "when the reload returns, the new run answers on the socket (run ${run_after:-none})" next_run
expect "and its mod has started (mod start lines $starts_before -> $starts_after)" [ "$starts_after" = $((starts_before + 1)) ]
expect "kvrdx@main is active after the reload" is_state main active

# The instance gets modules of its own (a folder instead of the link) whose mod is cut short, as
# an interrupted upload leaves it; the running server keeps the files it loaded.
base=/var/lib/kvrdx/main
rm "$base/arm64"
mkdir "$base/arm64"
cp -a /usr/lib/kvrdx/arm64/. "$base/arm64/"
head -c 3000 /usr/lib/kvrdx/arm64/dozidudize.so >"$base/arm64/dozidudize.so"
chown -R kvrdx:kvrdx "$base/arm64"
start=$SECONDS
systemctl reload kvrdx@main >>"$RESULTS/systemctl.log" 2>&1
code=$?
note "systemctl reload kvrdx@main with a truncated mod: exit $code ($((SECONDS - start)) s); $(systemctl show -p ActiveState -p ExecMainStatus kvrdx@main | tr '\n' ' ')"
expect "systemctl reload with a truncated mod fails (exit $code)" [ "$code" != 0 ]

# journalctl -p: a failed start's lines at err, the crash line at crit, ordinary lines at info.
prio_has() { journalctl -q -o cat -p "$1" -u "$2" | grep -q -- "$3"; } # PRIORITY UNIT PATTERN
expect "journalctl -p err -u kvrdx@main shows the mod's load failure" \
  until_true 15 prio_has err kvrdx@main "ERROR: Loading mod"
expect "at priority err exactly (3)" prio_has err..err kvrdx@main "ERROR: Loading mod"
expect "journalctl -p crit -u kvrdx@main shows the SIGSEGV crash line" \
  prio_has crit kvrdx@main "The server crashed with SIGSEGV"
expect "at priority crit exactly (2)" prio_has crit..crit kvrdx@main "The server crashed with SIGSEGV"
expect "journalctl -p warning leaves the ordinary lines out" not prio_has warning kvrdx@main "dozidudize: up on port"
expect "journalctl -p err -u kvrdx@broken shows its start-up failure" prio_has err kvrdx@broken "ERROR: Loading mod"
note "journalctl -p err -u kvrdx@main: $(journalctl -q -o cat -p err -u kvrdx@main | grep -m1 'ERROR: Loading mod')"
note "journalctl -p crit -u kvrdx@main: $(journalctl -q -o cat -p crit -u kvrdx@main | grep -m1 'The server crashed with SIGSEGV')"
# Back to the installed modules for what follows.
systemctl stop kvrdx@main
systemctl reset-failed kvrdx@main 2>/dev/null
rm -rf "$base/arm64"

# --- The security score ----------------------------------------------------------------------
score_line=$(systemd-analyze security --no-pager kvrdx@main 2>&1 | grep 'Overall exposure level')
score=$(sed -n 's/.*: \([0-9.]*\) .*/\1/p' <<<"$score_line")
note "security: ${score_line#→ }"
expect "systemd-analyze security kvrdx@main is at most 2.0 ($score)" awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }'

# --- Remove stops every instance, purge leaves no links ------------------------------------------
echo 'KVRDX_OPTIONS="--port 22520"' >/etc/kvrdx/second.conf
systemctl enable --now kvrdx@main kvrdx@second >>"$RESULTS/systemctl.log" 2>&1
expect "two instances run before the removal" [ "$(systemctl list-units --state=active --no-legend 'kvrdx@*' | wc -l)" = 2 ]
apt-get remove -y -q "${PKG_NAMES[@]}" >>"$RESULTS/apt.log" 2>&1
code=$?
note "apt-get remove: exit $code; instances still active: $(systemctl list-units --state=active,activating --no-legend 'kvrdx@*' | wc -l); kvrdx processes: $(kvrdx_processes)"
expect "apt-get remove exits 0" [ "$code" = 0 ]
expect "no instance is left running" [ "$(systemctl list-units --state=active,activating --no-legend 'kvrdx@*' | wc -l)" = 0 ]
expect "no process of kvrdx is left" [ "$(kvrdx_processes)" = 0 ]
expect "the worlds stay: /var/lib/kvrdx/main" [ -d /var/lib/kvrdx/main ]
apt-get purge -y -q kvrdx-server >>"$RESULTS/apt.log" 2>&1
code=$?
links=$(find /etc/systemd/system -type l -name 'kvrdx@*' | tr '\n' ' ')
note "apt-get purge: exit $code; links left: ${links:-none}"
expect "apt-get purge exits 0" [ "$code" = 0 ]
expect "purge leaves no enabled instance links" [ -z "$links" ]
apt_install "${PKG_FILES[@]}"
code=$?
note "install after purge: exit $code; kvrdx@main $(systemctl is-enabled kvrdx@main 2>&1), $(systemctl is-active kvrdx@main 2>&1)"
expect "install after purge exits 0" [ "$code" = 0 ]
expect "an install after purge does not enable the old instance" [ "$(systemctl is-enabled kvrdx@main 2>&1)" = disabled ]
expect "nor start it" not systemctl -q is-active kvrdx@main

note "the scenario took $((SECONDS - SCENARIO_START)) s"
note "guest: $passed passed, $failed failed"
journalctl -q -o short-precise -u 'kvrdx@*' >"$RESULTS/journal.txt" 2>&1
if [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; then echo passed; else echo failed; fi >"$RESULTS/status"
