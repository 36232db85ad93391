#!/usr/bin/env bash
# check_remote_capture.sh MONITOR PRODUCER WORKDIR: capture from a "rig"
# reached over SSH, both ways the documentation gives, against an sshd of the
# test's own on loopback (a throwaway host key and user key, its own config: no
# PAM, no password, only that key, only 127.0.0.1), started and stopped here:
#   1. ssh rig tamsel-monitor ... -o - | tshark -i -   (wireshark -k -i - alike)
#   2. Wireshark's sshdump with tamsel-monitor as its remote capture command.
# The frames tshark decodes through each equal those of a local capture of
# the same session. The remote command runs the test-bin monitor (the test
# copy of the library). Exits 77 (skipped) when openssh-server, the ssh
# client, tshark or sshdump is missing.
set -euo pipefail
monitor=$1
producer=$2
work=$3
skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
sshd=/usr/sbin/sshd
sshdump=/usr/lib/x86_64-linux-gnu/wireshark/extcap/sshdump
[ -x "$sshd" ] || skip "openssh-server is not installed (the native stage installs it)"
command -v ssh >/dev/null || skip "the ssh client is not installed"
command -v tshark >/dev/null || skip "tshark is not installed"

rm -rf "$work"
mkdir -p "$work/.ssh"
chmod 700 "$work" "$work/.ssh"
ssh-keygen -q -t ed25519 -N '' -C 'tamsel test host' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -C 'tamsel test user' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
# sshd run as root wants its privilege separation directory, which the ssh
# service makes when it starts.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then mkdir -p -m 0755 /run/sshd; fi

sshd_pid=
stop_sshd() { if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi; }
trap stop_sshd EXIT

# A port that nothing else holds: sshd says whether it could listen.
port=
for attempt in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 40000))
  cat > "$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1:$candidate
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers $(id -un)
StrictModes no
AllowTcpForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
CONFIG
  : > "$work/sshd.log"
  "$sshd" -D -e -f "$work/sshd_config" 2>>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 100); do
    if grep -q "Server listening on 127.0.0.1 port $candidate" "$work/sshd.log"; then port=$candidate; break; fi
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  stop_sshd
  sshd_pid=
done
[ -n "$port" ] || fail "sshd did not listen: $(cat "$work/sshd.log")"
echo "[127.0.0.1]:$port $(cat "$work/host_key.pub")" > "$work/.ssh/known_hosts"
# libssh (sshdump) reads known hosts from HOME.
export HOME=$work
ssh_to_rig=(ssh -F /dev/null -p "$port" -i "$work/user_key" -o IdentitiesOnly=yes -o BatchMode=yes
  -o UserKnownHostsFile="$work/.ssh/known_hosts" -o StrictHostKeyChecking=yes "$(id -un)@127.0.0.1")

# The session: a comment, XCP and CCP commands and answers, DAQ, other traffic.
session=(2:72656d6f746500 1:ff00 0:ff0d000808000101 0:0001020304 3:0110010000000000 4:ff00100000000000 9:aabb
  1:fd 0:ff000100000000)
entries=${#session[@]}
capture_command="$monitor --all --clear --count $entries --format pcapng -q -o -"
run_session() { "$producer" script "${session[@]}" >/dev/null 2>&1 || fail "the producer failed"; }
fields=(-T fields -E separator=';' -e frame.number -e frame.interface_name -e ip.src -e udp.srcport -e udp.payload
  -e can.id -e data.data -e frame.comment)
decode() { tshark "$@" "${fields[@]}" 2>/dev/null; }

# Waits until `test` succeeds, at most 30 s: the remote monitor has started.
wait_for() {
  for _ in $(seq 300); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting: $1"
}

# The local capture of the session.
"$monitor" --all --clear --count "$entries" --format pcapng -q -o "$work/local.pcapng" 2>"$work/local.err" &
local_pid=$!
wait_for "grep -q 'capture on' '$work/local.err'"
run_session
wait "$local_pid" || fail "the local monitor failed: $(cat "$work/local.err")"
decode -r "$work/local.pcapng" > "$work/local.frames"
[ "$(wc -l < "$work/local.frames")" -eq "$entries" ] || fail "the local capture holds $(wc -l < "$work/local.frames") frames"

# 1. The monitor on the rig, its pcapng through ssh into a live reader.
"${ssh_to_rig[@]}" "$capture_command" 2>"$work/ssh.err" | tshark -i - -w "$work/through-ssh.pcapng" 2>"$work/tshark.err" &
ssh_pid=$!
wait_for "grep -q 'capture on' '$work/ssh.err'"
run_session
wait "$ssh_pid" || fail "ssh or tshark failed: $(cat "$work/ssh.err" "$work/tshark.err")"
decode -r "$work/through-ssh.pcapng" > "$work/ssh.frames"
diff "$work/local.frames" "$work/ssh.frames" || fail "the frames through ssh differ from the local capture's"
echo "ssh rig tamsel-monitor ... | tshark -i -: $entries frames as the local capture's"

# 2. sshdump, with the monitor as its remote capture command.
if [ -x "$sshdump" ]; then
  "$sshdump" --extcap-interface=sshdump --capture --fifo "$work/sshdump.pcapng" --remote-host 127.0.0.1 \
    --remote-port "$port" --remote-username "$(id -un)" --sshkey "$work/user_key" \
    --remote-capture-command "$capture_command" >"$work/sshdump.out" 2>&1 &
  sshdump_pid=$!
  wait_for "[ -s '$work/sshdump.pcapng' ]"
  run_session
  wait_for "[ \"\$(decode -r '$work/sshdump.pcapng' | wc -l)\" -ge $entries ]"
  kill "$sshdump_pid" 2>/dev/null || true
  wait "$sshdump_pid" 2>/dev/null || true
  decode -r "$work/sshdump.pcapng" > "$work/sshdump.frames"
  diff "$work/local.frames" "$work/sshdump.frames" || fail "the frames through sshdump differ from the local capture's"
  echo "sshdump with tamsel-monitor as its remote capture command: $entries frames as the local capture's"
else
  skip "sshdump is not installed (Debian: wireshark-common)"
fi
echo "1 passed, 0 failed"
