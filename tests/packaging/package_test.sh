#!/usr/bin/env bash
# The Debian packages made from the build, nimbrel and tessaline: each holds what its part
# of the install should, in the places Debian expects; dpkg-shlibdeps found the libraries'
# packages; nimbrel (the host, the service and the command-line tools) needs neither Qt's
# widgets nor a Chinese font, and tessaline (the desktop program) depends on it; the
# maintainer scripts are nimbrel's; nimbrel(8) names the unit where the package puts it;
# each changelog names the project's version; lintian
# finds no error or warning. Then apt, asked to install them on a machine with nothing
# installed yet (a simulation against an empty package database), shows what each pulls in.
#   package_test.sh BUILD_DIR PROJECT_VERSION HAS_PROGRAM(1 when the tessaline target exists)
set -euo pipefail
build_dir=$1 version=$2 has_program=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >/dev/null
nimbrel=$(ls "$out"/nimbrel_"$version"_*.deb)
tessaline=$(ls "$out"/tessaline_"$version"_*.deb)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect_files PACKAGE FILES...: the package holds exactly these files (directories aside).
expect_files() {
  local package=$1; shift
  local name files
  name=$(dpkg-deb -f "$package" Package)
  files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' | sort)
  for file in "$@"; do
    grep -qx "$file" <<< "$files" || fail "$name lacks $file"
  done
  while read -r file; do
    case " $* " in *" $file "*) ;; *) fail "$name holds an unexpected $file" ;; esac
  done <<< "$files"
}

expect_files "$nimbrel" \
  /usr/bin/kvxinfo /usr/sbin/nimbrel /usr/sbin/nimbrelctl /usr/sbin/tessaline-cli \
  /usr/lib/systemd/system/nimbrel.service /usr/lib/systemd/system/tessaline-watch.service \
  /usr/share/man/man1/kvxinfo.1.gz /usr/share/man/man8/tessaline-cli.8.gz \
  /usr/share/man/man8/nimbrel.8.gz /usr/share/man/man8/nimbrelctl.8.gz \
  /usr/share/bash-completion/completions/tessaline-cli \
  /usr/share/bash-completion/completions/nimbrelctl \
  /usr/share/doc/nimbrel/changelog.gz /usr/share/doc/nimbrel/copyright

desktop_files=(
  /usr/bin/tessaline-launcher
  /usr/share/polkit-1/actions/org.tessaline.Tessaline.policy
  /usr/share/applications/org.tessaline.Tessaline.desktop
  /usr/share/metainfo/org.tessaline.Tessaline.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/tessaline.svg
  /usr/share/man/man1/tessaline.1.gz /usr/share/man/man1/tessaline-launcher.1.gz
  /usr/share/doc/tessaline/changelog.gz /usr/share/doc/tessaline/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  desktop_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/tessaline.png")
done
[ "$has_program" = 1 ] && desktop_files+=(/usr/bin/tessaline)
expect_files "$tessaline" "${desktop_files[@]}"

# Dependencies: the host's libraries and programs in nimbrel; the desktop's in tessaline.
nimbrel_depends=$(dpkg-deb -f "$nimbrel" Depends)
for dependency in libqt6core6 libfuse3-3 libstdc++6 fuse3 ntfs-3g e2fsprogs dosfstools; do
  grep -q "\b$dependency\b" <<< "$nimbrel_depends" || fail "nimbrel's Depends lacks $dependency: $nimbrel_depends"
done
for unwanted in libqt6widgets6 libqt6gui6 fonts- tessaline; do
  grep -q "$unwanted" <<< "$(dpkg-deb -f "$nimbrel" Depends Recommends)" &&
    fail "nimbrel needs $unwanted: $nimbrel_depends"
done
# Before the split, tessaline held nimbrel's files: nimbrel takes them over.
for field in Breaks Replaces; do
  grep -q "tessaline (<< 0.2)" <<< "$(dpkg-deb -f "$nimbrel" $field)" || fail "nimbrel's $field does not name the single package of 0.1"
done
tessaline_depends=$(dpkg-deb -f "$tessaline" Depends)
grep -q "nimbrel (= $version)" <<< "$tessaline_depends" || fail "tessaline does not depend on nimbrel $version: $tessaline_depends"
grep -q "fonts-wqy-microhei" <<< "$tessaline_depends" || fail "tessaline's Depends lacks a Chinese font: $tessaline_depends"
if [ "$has_program" = 1 ]; then
  grep -q "libqt6widgets6" <<< "$tessaline_depends" || fail "tessaline's Depends lacks libqt6widgets6: $tessaline_depends"
fi

control=$(mktemp -d -p "$out")
dpkg-deb -e "$nimbrel" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "nimbrel has no executable $script"
done

# nimbrel(8) names the unit where the package puts it.
unit=$(dpkg-deb -c "$nimbrel" | awk '{print $6}' | sed -n 's#^\./\(.*/nimbrel\.service\)$#/\1#p')
dpkg-deb --fsys-tarfile "$nimbrel" | tar -xO ./usr/share/man/man8/nimbrel.8.gz | gzip -dc | grep -qxF ".I $unit" ||
  fail "nimbrel(8) does not name the unit at $unit"

for package in "$nimbrel" "$tessaline"; do
  name=$(dpkg-deb -f "$package" Package)
  changelog_version=$(dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/doc/$name/changelog.gz" |
                      gzip -dc | sed -n '1s/^tessaline (\([^)]*\)).*/\1/p')
  [ "$changelog_version" = "$version" ] || fail "$name's changelog's version is [$changelog_version], the project is $version"
done

lintian --fail-on error,warning "$nimbrel" "$tessaline" || fail "lintian finds errors or warnings"

# What apt would install on a machine with nothing installed yet. Needs the machine's
# package lists (apt-get update).
if ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  empty=$out/empty-status
  : > "$empty"
  simulate() { apt-get --simulate -o Dir::State::status="$empty" install "$@" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p'; }
  pulled=$(simulate "$nimbrel")
  grep -qx fuse3 <<< "$pulled" || fail "apt cannot install nimbrel: $(simulate "$nimbrel" | tail -3)"
  for unwanted in libqt6widgets6 libqt6gui6 'fonts-wqy-.*' 'fonts-noto-cjk.*' tessaline; do
    grep -qx "$unwanted" <<< "$pulled" && fail "installing nimbrel pulls in $unwanted"
  done
  pulled=$(simulate "$nimbrel" "$tessaline")
  for wanted in nimbrel tessaline fonts-wqy-microhei; do
    grep -qx "$wanted" <<< "$pulled" || fail "installing tessaline does not pull in $wanted"
  done
  if [ "$has_program" = 1 ]; then
    grep -qx libqt6widgets6 <<< "$pulled" || fail "installing tessaline does not pull in libqt6widgets6"
  fi
else
  echo "no package lists (apt-get update): the simulated installs are left out"
fi

[ "$failures" -eq 0 ] && echo "packages: all checks passed"
exit $((failures > 0))
