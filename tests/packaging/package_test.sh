#!/usr/bin/env bash
# The Debian package made from the build: it holds what the install should, in the places
# Debian expects; dpkg-shlibdeps found the libraries' packages; the maintainer scripts
# are there; its changelog names the project's version; lintian finds no error or warning.
#   package_test.sh BUILD_DIR PROJECT_VERSION HAS_PROGRAM(1 when the tessaline target exists)
set -euo pipefail
build_dir=$1 version=$2 has_program=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build_dir/CPackConfig.cmake" -B "$out" >/dev/null
package=$(ls "$out"/tessaline_"$version"_*.deb)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' | sort)
expected=(
  /usr/bin/kvxinfo /usr/bin/tessaline-launcher
  /usr/sbin/nimbrel /usr/sbin/nimbrelctl /usr/sbin/tessaline-cli
  /usr/lib/systemd/system/nimbrel.service /usr/lib/systemd/system/tessaline-watch.service
  /usr/share/polkit-1/actions/org.tessaline.Tessaline.policy
  /usr/share/applications/org.tessaline.Tessaline.desktop
  /usr/share/metainfo/org.tessaline.Tessaline.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/tessaline.svg
  /usr/share/man/man1/tessaline.1.gz /usr/share/man/man1/tessaline-launcher.1.gz
  /usr/share/man/man1/kvxinfo.1.gz /usr/share/man/man8/tessaline-cli.8.gz
  /usr/share/man/man8/nimbrel.8.gz /usr/share/man/man8/nimbrelctl.8.gz
  /usr/share/bash-completion/completions/tessaline-cli
  /usr/share/bash-completion/completions/nimbrelctl
  /usr/share/doc/tessaline/changelog.gz /usr/share/doc/tessaline/copyright
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tessaline.png")
done
[ "$has_program" = 1 ] && expected+=(/usr/bin/tessaline)
for file in "${expected[@]}"; do
  grep -qx "$file" <<< "$files" || fail "the package lacks $file"
done
while read -r file; do
  case " ${expected[*]} " in *" $file "*) ;; *) fail "the package holds an unexpected $file" ;; esac
done <<< "$files"

depends=$(dpkg-deb -f "$package" Depends)
for dependency in libqt6core6 libfuse3-3 libstdc++6 fuse3 ntfs-3g e2fsprogs dosfstools fonts-wqy-microhei; do
  grep -q "\b$dependency\b" <<< "$depends" || fail "Depends lacks $dependency: $depends"
done

control=$(mktemp -d -p "$out")
dpkg-deb -e "$package" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no executable $script"
done

changelog_version=$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/doc/tessaline/changelog.gz |
                    gzip -dc | sed -n '1s/^tessaline (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's version is [$changelog_version], the project is $version"

lintian --fail-on error,warning "$package" || fail "lintian finds errors or warnings"

[ "$failures" -eq 0 ] && echo "package: all checks passed"
exit $((failures > 0))
