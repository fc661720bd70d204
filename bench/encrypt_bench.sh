#!/usr/bin/env bash
# The main job's speed: encrypting a folder in place with tessaline-cli, beside copying
# the same folder with `cp -a` onto a fresh ext4 on a loop device and syncing it, both on
# the same disk. The folder holds N small files (the tree bench/make_small_files.py makes)
# and one large file of random bytes. The two take turns for a few rounds, each time on a
# freshly made folder with the caches dropped, and the table shows the medians.
#
# The encryption's time includes everything the user waits for: the container, the
# format, the move and the mount. The procedure also has fixed waits of its own (after
# formatting and at the end); they are measured separately, as the time tessaline-cli
# spends sleeping (strace), and the ratio is given with and without them.
#
#   bench/encrypt_bench.sh [--files 20000] [--large-mib 1024] [--runs 3] [--dir DIR] [--build DIR]
#
# Runs as root, inside a private mount namespace of its own, in a fresh temporary folder
# under DIR (default /var/tmp), with its own driver host on a private root; everything it
# makes is taken down on every way out.
set -euo pipefail
export LC_ALL=C

SCRIPT=$(realpath "$0")
REPO=$(dirname "$(dirname "$SCRIPT")")
readonly SCRIPT REPO

usage() {
    cat <<'EOF'
usage: bench/encrypt_bench.sh [--files N] [--large-mib N] [--runs N] [--dir DIR] [--build DIR]
  --files N      number of small files in the folder (default 20000)
  --large-mib N  size of the one large file, in MiB (default 1024)
  --runs N       rounds; each encrypts once and copies once, taking turns (default 3)
  --dir DIR      where the folder and the copies go: the disk under test (default /var/tmp)
  --build DIR    the build to measure (default build/; built with scripts/setup.sh if needed)
Run as root.
EOF
}

log() { printf '%s\n' "$*" >&2; }
die() {
    log "encrypt_bench: $*"
    exit 1
}

file_count=20000
large_mib=1024
runs=3
base_dir=/var/tmp
build=$REPO/build
original_args=("$@")
while (($#)); do
    case $1 in
        --files) file_count=${2-}; shift 2 || die "--files needs a value" ;;
        --large-mib) large_mib=${2-}; shift 2 || die "--large-mib needs a value" ;;
        --runs) runs=${2-}; shift 2 || die "--runs needs a value" ;;
        --dir) base_dir=${2-}; shift 2 || die "--dir needs a value" ;;
        --build) build=${2-}; shift 2 || die "--build needs a value" ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; die "unknown argument: $1" ;;
    esac
done
[[ $file_count =~ ^[1-9][0-9]{0,6}$ ]] || die "--files must be a whole number, at least 1"
[[ $large_mib =~ ^[0-9]{1,6}$ ]] || die "--large-mib must be a whole number of MiB"
[[ $runs =~ ^[1-9][0-9]?$ ]] || die "--runs must be a whole number from 1 to 99"
[[ -d $base_dir ]] || die "--dir: $base_dir is not a directory"
((EUID == 0)) || die "run as root: the benchmark makes loop devices, file systems and mounts"

# A mount namespace of its own: the rest of the machine never sees the benchmark's mounts.
if [[ ${ENCBENCH_IN_NAMESPACE-} != 1 ]]; then
    command -v unshare >/dev/null || die "unshare (util-linux) is missing"
    exec env ENCBENCH_IN_NAMESPACE=1 unshare -m --propagation private -- bash "$SCRIPT" "${original_args[@]}"
fi

build=$(realpath "$build")
readonly NIMBREL=$build/driver/nimbrel/nimbrel
readonly CLI=$build/tools/tessaline-cli/tessaline-cli
base_dir=$(realpath "$base_dir")

for tool in python3 strace losetup mkfs.ext4 mount umount tar cmp awk; do
    command -v "$tool" >/dev/null || die "$tool is missing (strace: apt-get install strace)"
done
if [[ ! -x $NIMBREL || ! -x $CLI ]]; then
    log "building into $build (scripts/setup.sh)"
    "$REPO/scripts/setup.sh" "$build" -DTESSALINE_TESTS=OFF >&2
fi

# --- Taking things down ---------------------------------------------------------------------

work=$(mktemp -d "$base_dir/encbench.XXXXXX")
root=$work/root      # the driver host's private root
loop_device=""
export TESSALINE_ROOT=$root TESSALINE_IMPLICIT_LETTERS=0

finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    set +e
    "$CLI" unmount --all >/dev/null 2>&1
    if [[ -f $root/nimbrel.pid ]]; then
        local pid
        pid=$(<"$root/nimbrel.pid")
        kill -TERM "$pid" 2>/dev/null
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    fi
    mountpoint -q "$work/copy" && umount "$work/copy"
    [[ -n $loop_device ]] && losetup -d "$loop_device"
    rm -rf --one-file-system "$work"
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- Preparation ----------------------------------------------------------------------------

log "making $file_count small files and a $large_mib MiB file"
python3 "$REPO/bench/make_small_files.py" "$work/small_files.tar" --files "$file_count"
head -c $((large_mib * 1048576)) /dev/urandom >"$work/large.bin"
mkdir "$root" "$work/copy"
"$NIMBREL" --root "$root" --daemon
password=$(head -c 18 /dev/urandom | base64)

# The baseline's ext4: a sparse file as large as the volume the procedure makes for a
# folder on this disk (the partition's size, from 2048 to 1,024,000 MiB).
partition_mib=$(($(stat -f -c '%b * %S' "$base_dir") / 1048576))
volume_mib=$((partition_mib < 2048 ? 2048 : partition_mib > 1024000 ? 1024000 : partition_mib))
truncate -s "${volume_mib}M" "$work/copy.img"
loop_device=$(losetup -f --show "$work/copy.img")

drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

# A fresh folder of the test data, written out and out of the caches.
make_folder() {
    rm -rf --one-file-system "$1"
    mkdir -p "$1"
    tar -xf "$work/small_files.tar" -C "$1"
    cp "$work/large.bin" "$1/large.bin"
    drop_caches
}

# Seconds since the epoch, with microseconds.
now() { printf '%s' "$EPOCHREALTIME"; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Checks a result against the test data, outside the timing.
check_tree() {
    tar -d -f "$work/small_files.tar" -C "$1" >/dev/null || die "$2: the small files differ"
    cmp -s "$work/large.bin" "$1/large.bin" || die "$2: the large file differs"
}

encrypt_round() {
    local folder=$work/folder trace=$work/sleeps start end
    make_folder "$folder"
    start=$(now)
    # Only the sleeps stop the program under strace (seccomp filter): the rest runs at
    # full speed.
    printf '%s\n' "$password" |
        strace -f --seccomp-bpf -e trace=nanosleep,clock_nanosleep -T -o "$trace" \
            "$CLI" encrypt "$folder" --password-stdin >/dev/null 2>"$work/encrypt.log" ||
        die "encryption failed: $(tail -n 3 "$work/encrypt.log")"
    end=$(now)
    encrypt_seconds=$(seconds_between "$start" "$end")
    wait_seconds=$(grep -o '<[0-9.]*>$' "$trace" | tr -d '<>' | awk '{ s += $1 } END { printf "%.2f", s }')
    check_tree "$folder" "encrypted folder"
    "$CLI" unmount "$folder" >/dev/null 2>&1 || die "unmounting the encrypted folder failed"
    rm -f "$folder.kvx"
    rm -rf --one-file-system "${folder}_tmp"
}

copy_round() {
    local folder=$work/source start end
    make_folder "$folder"
    mkfs.ext4 -q -F -E nodiscard "$loop_device"
    mount "$loop_device" "$work/copy"
    drop_caches
    start=$(now)
    cp -a "$folder/." "$work/copy/"
    sync -f "$work/copy"
    end=$(now)
    copy_seconds=$(seconds_between "$start" "$end")
    check_tree "$work/copy" "copy"
    umount "$work/copy"
    rm -rf --one-file-system "$folder"
}

# --- Measuring ------------------------------------------------------------------------------

encrypt_all=() waits_all=() net_all=() copy_all=()
for ((round = 1; round <= runs; round++)); do
    order=(encrypt copy)
    ((round % 2 == 0)) && order=(copy encrypt)
    for target in "${order[@]}"; do
        log "round $round: $target"
        "${target}_round"
    done
    net=$(awk -v a="$encrypt_seconds" -v b="$wait_seconds" 'BEGIN { printf "%.2f", a - b }')
    log "round $round: encrypt $encrypt_seconds s (fixed waits $wait_seconds s), cp -a + sync $copy_seconds s"
    encrypt_all+=("$encrypt_seconds") waits_all+=("$wait_seconds") net_all+=("$net") copy_all+=("$copy_seconds")
done

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

encrypt_median=$(median "${encrypt_all[@]}")
waits_median=$(median "${waits_all[@]}")
net_median=$(median "${net_all[@]}")
copy_median=$(median "${copy_all[@]}")
cat <<EOF

$file_count small files + $large_mib MiB, $runs rounds (medians, seconds)

| | seconds |
|---|---:|
| tessaline-cli encrypt | $encrypt_median |
| of which fixed waits | $waits_median |
| encrypt without the fixed waits | $net_median |
| cp -a + sync onto ext4 on a loop device | $copy_median |
| ratio encrypt / cp | $(ratio "$encrypt_median" "$copy_median") |
| ratio without the fixed waits | $(ratio "$net_median" "$copy_median") |
EOF
