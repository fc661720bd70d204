#!/usr/bin/env bash
# Paints every dialog of the program into docs/screenshots/: the main window listing
# three encrypted folders (one a strong volume), each small dialog and message as it
# opens (the strong volume's change-password dialog among them), the folder wizard,
# the encryption's progress mid-run (a real one) and the mount dialog, and the device
# dialogs over a partitioned scratch disk, then the main window with that device mounted.
#   scripts/screenshots.sh [BUILD_DIR]
# Runs as root in a mount namespace of its own, with a driver host on a private root,
# the folders in /home/ann on a scratch tmpfs that covers /home for this run only and
# the scratch disk on a loop device; all of it goes at the end. Last, the host is killed
# under the main window and started again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")

if [ "${TESSALINE_SCREENSHOTS_NAMESPACE:-}" != "$$" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "screenshots.sh: needs root (it mounts volumes in a namespace of its own)" >&2
    exit 1
  fi
  cmake --build "$build" --target nimbrel tessaline-cli render_dialogs
  exec unshare --mount --propagation private \
    bash -c 'TESSALINE_SCREENSHOTS_NAMESPACE=$$ exec bash "$0" "$1"' "$0" "$build"
fi

cli=$build/tools/tessaline-cli/tessaline-cli
work=$(mktemp -d /tmp/tessaline-screenshots.XXXXXX)
export TESSALINE_ROOT=$work/root TESSALINE_IMPLICIT_LETTERS=0
cleanup() {
  set +e
  "$cli" unmount --all >/dev/null 2>&1
  [ -n "${disk:-}" ] && losetup -d "$disk"
  if [ -f "$TESSALINE_ROOT/nimbrel.pid" ]; then
    pid=$(cat "$TESSALINE_ROOT/nimbrel.pid")
    kill -TERM "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  umount -l /home 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mount -t tmpfs -o size=1g tmpfs /home
"$build/driver/nimbrel/nimbrel" --root "$TESSALINE_ROOT" --daemon
for name in 我的文档 照片; do
  mkdir -p "/home/ann/$name"
  echo "a note" > "/home/ann/$name/note.txt"
  printf 'picture password\n' | "$cli" encrypt "/home/ann/$name" --password-stdin >/dev/null
done
# A strong volume beside them, for its change-password dialog (a small KDF: only the
# picture is wanted).
mkdir -p /home/ann/保险箱
echo "a note" > /home/ann/保险箱/note.txt
printf 'safe password\n' | "$cli" encrypt /home/ann/保险箱 --kind strong --kdf-memory 64 --kdf-passes 1 \
  --password-stdin >/dev/null
# A folder encrypted and unmounted again: its container is what the mount dialog opens.
mkdir -p /home/ann/旧照片
echo "a photo" > /home/ann/旧照片/photo.txt
printf 'picture password\n' | "$cli" encrypt /home/ann/旧照片 --hint "毕业旅行" --password-stdin >/dev/null
"$cli" unmount /home/ann/旧照片 >/dev/null
# A partitioned scratch disk for the device dialogs: partition 1 blank (encrypted while
# its progress is painted), partition 2 encrypted and unmounted again for the mount dialog.
truncate -s 256M "$work/disk.img"
printf 'label: dos\nstart=2048, size=65536, type=83\nstart=67584, type=83\n' | sfdisk -q "$work/disk.img"
disk=$(losetup --find --show --partscan "$work/disk.img")
partx --add "$disk" 2>/dev/null || true  # a kernel without the table parser scans nothing
for _ in $(seq 100); do [ -b "${disk}p2" ] && break; sleep 0.1; done
printf 'device password\n' | "$cli" encrypt-device "${disk}p2" --letter D --hint "书架第二层" --yes --password-stdin >/dev/null
"$cli" unmount D: >/dev/null
"$cli" list

mkdir -p docs/screenshots
QT_QPA_PLATFORM=offscreen LANG=zh_CN.UTF-8 LC_ALL= "$build/tests/app_gui/render_dialogs" docs/screenshots /home/ann "$disk"

# The driver host killed under the window: the main window lists what is still mounted.
pid=$(cat "$TESSALINE_ROOT/nimbrel.pid")
kill -KILL "$pid"
while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
QT_QPA_PLATFORM=offscreen LANG=zh_CN.UTF-8 LC_ALL= "$build/tests/app_gui/render_dialogs" --driver-gone docs/screenshots
# A new host takes away what the killed one left, so that the clean-up finds a host.
"$build/driver/nimbrel/nimbrel" --root "$TESSALINE_ROOT" --daemon
