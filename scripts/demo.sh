#!/usr/bin/env bash
# The demonstration behind scripts/run.sh; run it through run.sh (private mount namespace).
#   scripts/demo.sh BUILD_DIR
# A sample folder is encrypted in place with tessaline-cli, worked in through its mount,
# unmounted (only the container is left, holding no plaintext), mounted again with the
# password and compared. The driver host serving $TESSALINE_ROOT (default
# /run/tessaline) is used when it runs; otherwise it is started here and stopped at the end.
set -euo pipefail
build=$1
nimbrel=$build/driver/nimbrel/nimbrel
cli=$build/tools/tessaline-cli/tessaline-cli
kvxinfo=$build/tools/kvxinfo/kvxinfo

export TESSALINE_ROOT=${TESSALINE_ROOT:-/run/tessaline}
work=$(mktemp -d /var/tmp/tessaline-demo.XXXXXX)
folder=$work/我的文档
container=$folder.kvx
started_host=""
cleanup() {
  set +e
  # Only what this run made: the sample volume, and the host if it was started here.
  mountpoint -q "$folder" && "$cli" unmount "$folder" >/dev/null 2>&1
  if [ -n "$started_host" ] && [ -f "$TESSALINE_ROOT/nimbrel.pid" ]; then
    pid=$(cat "$TESSALINE_ROOT/nimbrel.pid")
    kill -TERM "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    # The drive letters' folder the program made, and the root, when nothing is left in them.
    rmdir "$TESSALINE_ROOT/drives" "$TESSALINE_ROOT" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# A password for this run only: never on a command line, only on standard input.
password=$(head -c 18 /dev/urandom | base64)

if "$cli" list >/dev/null 2>&1; then
  step "Using the driver host already serving $TESSALINE_ROOT"
else
  step "Starting the driver host on $TESSALINE_ROOT"
  "$nimbrel" --root "$TESSALINE_ROOT" --daemon
  started_host=yes
fi

step "A sample folder: $folder"
mkdir -p "$folder/笔记" "$folder/空文件夹"
for i in $(seq 1 50); do
  printf 'Tessaline demo note %d: the quick brown fox jumps over the lazy dog.\n' "$i" > "$folder/笔记/note-$i.txt"
done
: > "$folder/empty.txt"
head -c $((8 * 1024 * 1024)) /dev/urandom > "$folder/random.bin"
(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$work/checksums"
ls -l "$folder"

step "Encrypting it in place"
printf '%s\n' "$password" | "$cli" encrypt "$folder" --hint "demo" --password-stdin
"$cli" list

step "Working in the folder: it is now the encrypted volume"
findmnt --target "$folder" -o TARGET,SOURCE,FSTYPE | tail -n +1
echo "a note written after encryption" > "$folder/笔记/later.txt"
(cd "$folder" && find . -type f ! -name later.txt -print0 | sort -z | xargs -0 sha256sum) | diff -q - "$work/checksums" \
  && echo "every file reads back identical through the mount"
(cd "$folder" && sha256sum 笔记/later.txt) >> "$work/checksums"

step "Unmounting: only the container is left"
"$cli" unmount "$folder"
[ ! -e "$folder" ] && echo "$folder is gone"
"$kvxinfo" "$container"

step "The container holds no plaintext of the notes"
if grep -q "Tessaline demo note\|a note written after" "$container"; then
  echo "FOUND plaintext in the container" >&2
  exit 1
fi
echo "no note text found in $(du -h --apparent-size "$container" | cut -f1) of container ($(du -h "$container" | cut -f1) on disk)"

step "Mounting again with the password and comparing"
printf '%s\n' "$password" | "$cli" mount "$container" --password-stdin
(cd "$folder" && sha256sum --quiet -c "$work/checksums") && echo "all $(wc -l < "$work/checksums") files read back identical"
"$cli" unmount "$folder"
step "Done"
