#!/usr/bin/env bash
# The package's maintainer scripts, run against stand-ins for systemctl, the
# deb-systemd tools and nimbrelctl that record what they are asked, with a systemd that
# appears to run (a private /run in a private mount namespace, so the machine's own is
# never touched): a first installation enables and starts the service; an upgrade
# restarts it only when it serves no volume, asking the host on the root the service's
# host really serves; removal stops it; nothing else stops it. Without systemd nothing is
# started and the scripts say how to start and stop the host.
#   maintainer_scripts_test.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root for a private mount namespace; skipped"
  exit 77
fi
if [ "${IN_PRIVATE_NAMESPACE:-}" != yes ]; then
  exec env IN_PRIVATE_NAMESPACE=yes unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system

work=$(mktemp -d -p /run)
mkdir "$work/bin"
for tool in deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> %s/calls\n' "$tool" "$work" > "$work/bin/$tool"
done
# systemctl show answers with MAIN_PID, the service's running host (0: none).
cat > "$work/bin/systemctl" <<EOS
#!/bin/sh
echo "systemctl \$*" >> $work/calls
case "\$*" in *show*MainPID*) echo "\${MAIN_PID:-0}" ;; esac
exit 0
EOS
# nimbrelctl list answers as the host would: LISTING lines and status LIST_STATUS.
cat > "$work/bin/nimbrelctl" <<EOS
#!/bin/sh
echo "nimbrelctl \$*" >> $work/calls
[ -n "\${LISTING:-}" ] && printf '%s\n' "\$LISTING"
exit \${LIST_STATUS:-0}
EOS
chmod 0755 "$work/bin"/*

failures=0
# run SCRIPT ARGUMENTS... [-- ENV...]: runs one maintainer script; its calls land in $calls.
run() {
  local script=$1; shift
  rm -f "$work/calls"
  env PATH="$work/bin:/usr/bin:/bin" "${environment[@]}" sh "$scripts/$script" "$@" 2> "$work/stderr"
  calls=$(grep -v -e '^deb-systemd-helper' -e 'daemon-reload' -e '^systemctl show' "$work/calls" 2>/dev/null || true)
}
expect_calls() { # case-name expected-calls
  if [ "$calls" != "$2" ]; then
    echo "FAIL [$1]: calls [$calls], expected [$2]"
    failures=$((failures + 1))
  fi
}

# Stand-ins for the service's running host: shells whose command line and environment
# say which root they serve, as nimbrel's would. Each waits in its own built-in read on a
# pipe nobody writes to, so that killing it leaves nothing behind.
mkfifo "$work/never"
hosts=()
stop_hosts() {
  for pid in "${hosts[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait
  hosts=()
}
trap stop_hosts EXIT
start_host() { # ENV... -- ARGUMENTS...: sets $host_pid
  local assignments=()
  while [ "$1" != -- ]; do assignments+=("$1"); shift; done
  shift
  env -u TESSALINE_ROOT "${assignments[@]}" sh -c 'read -r _ < "$0"' "$work/never" "$@" &
  host_pid=$!
  hosts+=("$host_pid")
}
start_host -- --root /run/tessaline
default_host=$host_pid

environment=()
run postinst configure
expect_calls "first installation starts the service" "deb-systemd-invoke start nimbrel.service"
grep -q "deb-systemd-helper enable nimbrel.service" "$work/calls" || { echo "FAIL: not enabled"; failures=$((failures + 1)); }

environment=(MAIN_PID=$default_host LISTING="$(printf '1\trw\t67108864\t/home/lin/a.kvx\t/home/lin/a')")
run postinst configure 0.1
expect_calls "upgrade with a volume loaded keeps the host" "nimbrelctl --root /run/tessaline list"
grep -q "systemctl restart nimbrel" "$work/stderr" || { echo "FAIL: no word on restarting later"; failures=$((failures + 1)); }

environment=(MAIN_PID=$default_host LISTING="")
run postinst configure 0.1
expect_calls "upgrade with no volume restarts the host" "nimbrelctl --root /run/tessaline list
deb-systemd-invoke restart nimbrel.service"

environment=(MAIN_PID=$default_host LIST_STATUS=3)
run postinst configure 0.1
expect_calls "upgrade with no host answering starts it again" "nimbrelctl --root /run/tessaline list
deb-systemd-invoke restart nimbrel.service"

environment=(MAIN_PID=0)
run postinst configure 0.1
expect_calls "upgrade with the service running no host starts it again" "deb-systemd-invoke restart nimbrel.service"

environment=(MAIN_PID=$default_host LIST_STATUS=1)
run postinst configure 0.1
expect_calls "upgrade when the host cannot tell keeps it" "nimbrelctl --root /run/tessaline list"

# The administrator's own TESSALINE_ROOT (a test host of theirs) is not the service's:
# the host the service runs is asked, on the root it serves.
start_host -- --root /run/tessaline-unit
environment=(MAIN_PID=$host_pid TESSALINE_ROOT=/run/tessaline-test LISTING="x")
run postinst configure 0.1
expect_calls "the root given to the service's host is asked, not the caller's" "nimbrelctl --root /run/tessaline-unit list"
start_host TESSALINE_ROOT=/run/tessaline-environment --
environment=(MAIN_PID=$host_pid TESSALINE_ROOT=/run/tessaline-test LISTING="x")
run postinst configure 0.1
expect_calls "the service host's environment names its root" "nimbrelctl --root /run/tessaline-environment list"
start_host --
environment=(MAIN_PID=$host_pid TESSALINE_ROOT=/run/tessaline-test LISTING="x")
run postinst configure 0.1
expect_calls "a service host told nothing serves the default root" "nimbrelctl --root /run/tessaline list"

environment=()
run prerm upgrade 0.2
expect_calls "prerm of an upgrade stops nothing" ""
run prerm remove
expect_calls "removal stops the service" "deb-systemd-invoke stop nimbrel.service"

# Without systemd: nothing is started or stopped, and the scripts say how to do it.
rmdir /run/systemd/system
environment=()
for arguments in "configure" "configure 0.1"; do
  # shellcheck disable=SC2086
  run postinst $arguments
  expect_calls "postinst $arguments without systemd starts nothing" ""
  grep -q "nimbrel --daemon" "$work/stderr" || { echo "FAIL [postinst $arguments]: no word on starting the host"; failures=$((failures + 1)); }
done
run prerm remove
expect_calls "prerm without systemd stops nothing" ""
grep -q "kill -TERM" "$work/stderr" || { echo "FAIL: prerm without systemd does not say how to stop the host"; failures=$((failures + 1)); }
mkdir /run/systemd/system

stop_hosts
umount /run
[ "$failures" -eq 0 ] && echo "maintainer scripts: all cases passed"
exit $((failures > 0))
