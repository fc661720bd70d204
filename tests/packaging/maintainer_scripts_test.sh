#!/usr/bin/env bash
# The package's maintainer scripts, run against stand-ins for systemctl, the
# deb-systemd tools and nimbrelctl that record what they are asked, with a systemd that
# appears to run (a private /run in a private mount namespace, so the machine's own is
# never touched): a first installation enables and starts the service; an upgrade
# restarts it only when it serves no volume; removal stops it; nothing else stops it.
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
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> %s/calls\n' "$tool" "$work" > "$work/bin/$tool"
done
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
  calls=$(grep -v -e '^deb-systemd-helper' -e 'daemon-reload' "$work/calls" 2>/dev/null || true)
}
expect_calls() { # case-name expected-calls
  if [ "$calls" != "$2" ]; then
    echo "FAIL [$1]: calls [$calls], expected [$2]"
    failures=$((failures + 1))
  fi
}

environment=()
run postinst configure
expect_calls "first installation starts the service" "deb-systemd-invoke start nimbrel.service"
grep -q "deb-systemd-helper enable nimbrel.service" "$work/calls" || { echo "FAIL: not enabled"; failures=$((failures + 1)); }

environment=(LISTING="$(printf '1\trw\t67108864\t/home/lin/a.kvx\t/home/lin/a')")
run postinst configure 0.1
expect_calls "upgrade with a volume loaded keeps the host" "nimbrelctl list"
grep -q "systemctl restart nimbrel" "$work/stderr" || { echo "FAIL: no word on restarting later"; failures=$((failures + 1)); }

environment=(LISTING="")
run postinst configure 0.1
expect_calls "upgrade with no volume restarts the host" "nimbrelctl list
deb-systemd-invoke restart nimbrel.service"

environment=(LIST_STATUS=3)
run postinst configure 0.1
expect_calls "upgrade with no host running starts it again" "nimbrelctl list
deb-systemd-invoke restart nimbrel.service"

environment=(LIST_STATUS=1)
run postinst configure 0.1
expect_calls "upgrade when the host cannot tell keeps it" "nimbrelctl list"

environment=()
run prerm upgrade 0.2
expect_calls "prerm of an upgrade stops nothing" ""
run prerm remove
expect_calls "removal stops the service" "deb-systemd-invoke stop nimbrel.service"

umount /run
[ "$failures" -eq 0 ] && echo "maintainer scripts: all cases passed"
exit $((failures > 0))
