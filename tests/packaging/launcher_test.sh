#!/usr/bin/env bash
# The desktop launcher, run with stand-ins for pkexec, xhost and the program that record
# what they were asked: it admits root to the display only when root lacks access, takes
# back exactly that when the program has ended, passes the arguments and the exit status
# on, and starts the program directly when it already runs as root.
#   launcher_test.sh LAUNCHER_TEMPLATE
set -euo pipefail
template=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0777 "$work/state" "$work/home"
mkdir "$work/bin"
state=$work/state
sed "s|@TESSALINE_PROGRAM@|$work/bin/program|" "$template" > "$work/bin/launcher"

cat > "$work/bin/program" <<EOS
#!/bin/sh
{ echo "args:\$*"; echo "uid:\$(id -u)"; echo "xauthority:\${XAUTHORITY:-}"
  grep -q root "$state/xhost" && echo "root-admitted"; } >> "$state/program.log"
exit \${PROGRAM_STATUS:-0}
EOS
cat > "$work/bin/pkexec" <<EOS
#!/bin/sh
echo "\$*" >> "$state/pkexec.log"
[ -n "\${PKEXEC_STATUS:-}" ] && exit "\$PKEXEC_STATUS"
exec "\$@"
EOS
# xhost keeps its access list in a file and logs every change.
cat > "$work/bin/xhost" <<EOS
#!/bin/sh
case "\${1:-}" in
  "") echo "access control enabled, only authorized clients can connect"; cat "$state/xhost" ;;
  +*) echo "\${1#+}" >> "$state/xhost"; echo "grant \${1#+}" >> "$state/xhost.log" ;;
  -*) grep -vx "\${1#-}" "$state/xhost" > "$state/xhost.new"; cat "$state/xhost.new" > "$state/xhost"
      echo "revoke \${1#-}" >> "$state/xhost.log" ;;
esac
EOS
chmod 0755 "$work/bin"/*

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }
expect_file() { # file expected-content
  local got; got=$(cat "$1" 2>/dev/null || true)
  [ "$got" = "$2" ] || fail "$(basename "$1"): expected [$2], got [$got]"
}

# run_case NAME AS_USER(yes|no) INITIAL_XHOST ENV... : runs the launcher with "--a" "b c".
run_case() {
  case_name=$1 as_user=$2 initial=$3
  shift 3
  rm -f "$state"/*
  printf '%s' "$initial" > "$state/xhost"
  chmod 0666 "$state/xhost"
  local run=(env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" "$@" "$work/bin/launcher" --a "b c")
  if [ "$as_user" = yes ] && [ "$(id -u)" -eq 0 ]; then
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
  fi
  status=0
  "${run[@]}" 2> "$state/stderr" || status=$?
}

uid=$(id -u); [ "$uid" -eq 0 ] && uid=65534

run_case "not admitted: granted for the run, then revoked" yes "" DISPLAY=:5 XAUTHORITY=/x/cookie PROGRAM_STATUS=3
[ "$status" -eq 3 ] || fail "exit status $status, expected the program's 3"
expect_file "$state/pkexec.log" "$work/bin/program --a b c"
expect_file "$state/program.log" "args:--a b c
uid:$uid
xauthority:/x/cookie
root-admitted"
expect_file "$state/xhost.log" "grant SI:localuser:root
revoke SI:localuser:root"
expect_file "$state/xhost" ""

run_case "already admitted: the access list is left alone" yes "SI:localuser:root" DISPLAY=:5
expect_file "$state/xhost.log" ""
expect_file "$state/xhost" "SI:localuser:root"
[ "$status" -eq 0 ] || fail "exit status $status"

run_case "no display: xhost is not used" yes ""
expect_file "$state/xhost.log" ""
grep -q "^args:--a b c$" "$state/program.log" || fail "the program did not run"

run_case "authentication dismissed: grant revoked, reason given" yes "" DISPLAY=:5 PKEXEC_STATUS=126
[ "$status" -eq 126 ] || fail "exit status $status, expected 126"
[ ! -e "$state/program.log" ] || fail "the program ran"
expect_file "$state/xhost.log" "grant SI:localuser:root
revoke SI:localuser:root"
grep -q "dismissed" "$state/stderr" || fail "no reason on stderr: $(cat "$state/stderr")"

touch "$work/home/.Xauthority"
run_case "cookie in the home folder: passed to root" yes "" DISPLAY=:5
grep -qx "xauthority:$work/home/.Xauthority" "$state/program.log" || fail "$(cat "$state/program.log")"
rm "$work/home/.Xauthority"

if [ "$(id -u)" -eq 0 ]; then
  run_case "already root: started directly" no "" DISPLAY=:5
  [ ! -e "$state/pkexec.log" ] || fail "pkexec was asked"
  expect_file "$state/xhost.log" ""
  grep -q "^uid:0$" "$state/program.log" || fail "$(cat "$state/program.log")"
fi

[ "$failures" -eq 0 ] && echo "launcher: all cases passed"
exit $((failures > 0))
