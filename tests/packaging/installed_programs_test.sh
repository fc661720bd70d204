#!/usr/bin/env bash
# The programs as installed (cmake --install into a staging prefix): systemd accepts the
# service and its exposure stays low; every manual page renders without warnings, in a
# UTF-8 locale and in the C locale (plain ASCII, where Chinese text must fall back to
# something ASCII can show), and every program has one; every program answers --version
# with the project's version.
#   installed_programs_test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build_dir=$1 version=$2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/usr
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The service. Its Documentation= names manual pages, which verify looks up.
unit=$prefix/lib/systemd/system/nimbrel.service
MANPATH=$prefix/share/man systemd-analyze verify "$unit" || fail "systemd-analyze verify rejects the service"
grep -qx "Type=notify" "$unit" || fail "the service is not Type=notify"
exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
           sed -n 's/.*Overall exposure level for nimbrel.service: \([0-9.]*\).*/\1/p')
echo "nimbrel.service exposure: $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 5.0) }' ||
  fail "the service's exposure is [$exposure], above the 5.0 it was hardened to"

# Manual pages: each renders without a warning; each program has one.
for page in "$prefix"/share/man/man*/*.gz; do
  for locale in C.UTF-8 C; do
    warnings=$(cd "$prefix/share/man" && LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page") in the $locale locale: $warnings"
  done
done
for program in "$prefix"/bin/* "$prefix"/sbin/*; do
  name=$(basename "$program")
  ls "$prefix"/share/man/man[18]/"$name".[18].gz >/dev/null 2>&1 || fail "$name has no manual page"
done

# --version, everywhere but the launcher (which passes its arguments on to the program).
for program in "$prefix"/bin/* "$prefix"/sbin/*; do
  name=$(basename "$program")
  [ "$name" = tessaline-launcher ] && continue
  answer=$(timeout 20 "$program" --version 2>&1) || fail "$name --version fails: $answer"
  [ "$answer" = "$name (Tessaline) $version" ] || fail "$name --version says [$answer]"
done

[ "$failures" -eq 0 ] && echo "installed programs: all checks passed"
exit $((failures > 0))
