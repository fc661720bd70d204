#!/usr/bin/env bash
# The demonstration behind scripts/run.sh; run it through run.sh (private mount namespace).
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
build=$1
nimbrel=$build/driver/nimbrel/nimbrel
nimbrelctl=$build/tools/nimbrelctl/nimbrelctl
kvxinfo=$build/tools/kvxinfo/kvxinfo

work=$(mktemp -d /var/tmp/tessaline-demo.XXXXXX)
root=$work/root
container=$work/sample.kvx
folder=$work/folder
device=""
cleanup() {
  set +e
  mountpoint -q "$folder" && umount "$folder"
  [ -n "$device" ] && "$nimbrelctl" --root "$root" unmount "$device" >/dev/null 2>&1
  if [ -f "$root/nimbrel.pid" ]; then
    pid=$(cat "$root/nimbrel.pid")
    kill -TERM "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# A password for this run only: never on a command line, only on standard input.
password=$(head -c 18 /dev/urandom | base64)
mkdir -p "$folder"

step "Starting the driver host on $root"
"$nimbrel" --root "$root" --daemon

step "Creating a 1 GiB container"
printf '%s\n' "$password" | "$nimbrelctl" --root "$root" create "$container" --size $((1024 * 1024 * 1024)) \
  --hint "demo" --access-path "$folder" --password-stdin
"$kvxinfo" "$container"

step "Mounting it and making a file system on it"
read -r _ device _ loop < <(printf '%s\n' "$password" | "$nimbrelctl" --root "$root" mount "$container" --password-stdin)
echo "volume device $device is $loop"
mkfs.ext4 -q -E packed_meta_blocks=1,lazy_itable_init=1,lazy_journal_init=1,nodiscard -O sparse_super2 "$loop"
mount "$loop" "$folder"

step "Writing files into $folder"
mkdir -p "$folder/notes"
for i in $(seq 1 50); do
  printf 'Tessaline demo note %d: the quick brown fox jumps over the lazy dog.\n' "$i" > "$folder/notes/note-$i.txt"
done
head -c $((8 * 1024 * 1024)) /dev/urandom > "$folder/random.bin"
(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$work/checksums"
ls -l "$folder" "$folder/notes" | head -8

step "Unmounting"
umount "$folder"
"$nimbrelctl" --root "$root" unmount "$device"
device=""
"$kvxinfo" "$container"

step "The container holds no plaintext of the notes"
if grep -q "Tessaline demo note" "$container"; then
  echo "FOUND plaintext in the container" >&2
  exit 1
fi
echo "no note text found in $(du -h --apparent-size "$container" | cut -f1) of container ($(du -h "$container" | cut -f1) on disk)"

step "Mounting again with the password and comparing"
read -r _ device _ loop < <(printf '%s\n' "$password" | "$nimbrelctl" --root "$root" mount "$container" --password-stdin)
mount "$loop" "$folder"
(cd "$folder" && sha256sum --quiet -c "$work/checksums") && echo "all $(wc -l < "$work/checksums") files read back identical"
umount "$folder"
"$nimbrelctl" --root "$root" unmount "$device"
device=""
step "Done"
