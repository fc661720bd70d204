#!/usr/bin/env bash
# `cmake --install` into a staging folder with prefix /usr: the desktop entry, the AppStream
# metadata and the polkit action pass their validators, and they agree with each other and
# with what was installed (the launcher and the action name the program's installed path;
# the entry's command, icon and the metadata's desktop id are installed).
#   install_test.sh BUILD_DIR PROJECT_VERSION
set -euo pipefail
build_dir=$1 version=$2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build_dir" --prefix /usr >/dev/null
root=$stage/usr

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

desktop=$root/share/applications/org.tessaline.Tessaline.desktop
metainfo=$root/share/metainfo/org.tessaline.Tessaline.metainfo.xml
policy=$root/share/polkit-1/actions/org.tessaline.Tessaline.policy
launcher=$root/bin/tessaline-launcher

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli rejects the metadata"
xmllint --noout --nonet --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy" || fail "the polkit action does not follow its DTD"

exec_path=$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])' "$policy")
[ "$exec_path" = /usr/bin/tessaline ] || fail "the action admits [$exec_path], not /usr/bin/tessaline"
allow_gui=$(xmllint --xpath 'string(//annotate[@key="org.freedesktop.policykit.exec.allow_gui"])' "$policy")
[ "$allow_gui" = true ] || fail "the action does not keep the display (allow_gui [$allow_gui])"
[ -x "$launcher" ] || fail "no executable launcher"
grep -qx "program='/usr/bin/tessaline'" "$launcher" || fail "the launcher does not start /usr/bin/tessaline"
sh -n "$launcher" || fail "the launcher is not a valid shell script"

exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/bin/${exec_line%% *}" ] || fail "the desktop entry runs [$exec_line], which is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  [ -f "$root/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon [$icon]"
done
[ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon [$icon]"

desktop_id=$(xmllint --xpath 'string(//launchable[@type="desktop-id"])' "$metainfo")
[ "$desktop_id" = "$(basename "$desktop")" ] || fail "the metadata launches [$desktop_id]"
release=$(xmllint --xpath 'string(//releases/release[1]/@version)' "$metainfo")
[ "$release" = "$version" ] || fail "the newest release in the metadata is [$release], the project is $version"

[ "$failures" -eq 0 ] && echo "install: all checks passed"
exit $((failures > 0))
