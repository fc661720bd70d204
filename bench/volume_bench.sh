#!/usr/bin/env bash
# File-system benchmark of a mounted container, beside the limit of our architecture and
# beside the peer tool a user would pick instead. Seven targets, all on the same disk:
#   container    nimbrel serving an encrypted container; ext4 on its loop device
#   container-rings  the same with nimbrel's FUSE door over io_uring (the fuse module's
#                enable_uring switched on while nimbrel starts, then put back as found)
#   strong       the container target with a strong container (AES-256-XTS sectors, its key
#                in an Argon2id slot calibrated on this machine); its mount is timed, the
#                key derivation included
#   passthrough  a plain sparse file through the same FUSE door and direct-I/O loop device,
#                no engine and no encryption; ext4 on its loop device
#   minimal      a plain sparse file through the least FUSE server there is (the FUSE
#                library's own loop, same backing flags) and a direct-I/O loop device; ext4
#   gocryptfs    a gocryptfs file system over a folder on the disk
#   disk         ext4 on a direct-I/O loop device of a plain sparse file: the disk itself
# Workloads on each: sequential (a write ending with fdatasync, a read after the caches are
# dropped, the untar of a tree of small files followed by sync) and random (4 KiB direct
# reads and writes of a 256 MiB file at queue depth 1 and 16, with fio, and the context
# switches of the target's server per request). The targets take
# turns for a few rounds, each time set up fresh, and the tables show the medians: a
# shared disk drifts, and taking turns spreads the drift evenly over the targets.
#
#   bench/volume_bench.sh [--size-mib 1024] [--files 20000] [--dir DIR] [--runs 3] [--reads 3]
#                         [--random-seconds 10] [--targets LIST] [--workloads LIST]
#
# Runs as root, inside a private mount namespace of its own, in a fresh temporary folder
# under DIR (default /var/tmp); every mount, loop device, server and file it makes is
# taken down on every way out, a failure or an interruption included. Prints a markdown
# table of the figures and of the ratios between the targets.
# shellcheck disable=SC2317  # functions run from traps and from the list of cleanups
set -euo pipefail
export LC_ALL=C

SCRIPT=$(realpath "$0")
REPO=$(dirname "$(dirname "$SCRIPT")")
readonly SCRIPT REPO
readonly BUILD=$REPO/build-volbench
readonly NIMBREL=$BUILD/driver/nimbrel/nimbrel
readonly NIMBRELCTL=$BUILD/tools/nimbrelctl/nimbrelctl
readonly PASSTHROUGH_DOOR=$BUILD/bench/passthrough_door
readonly MINIMAL_PASSTHROUGH=$BUILD/bench/minimal_passthrough
readonly ALL_TARGETS=(container container-rings strong passthrough minimal gocryptfs disk)
readonly FUSE_RINGS_PARAMETER=/sys/module/fuse/parameters/enable_uring
readonly RANDOM_FILE_MIB=256
# The random workloads: fio's --rw and --iodepth, and the column each fills.
readonly RANDOM_WORKLOADS=(randread:1 randread:16 randwrite:1 randwrite:16)
readonly MIN_VOLUME_MIB=4096
readonly WAIT_TENTHS=300  # how long a server may take to come up or to go away

usage() {
    cat <<'EOF'
usage: bench/volume_bench.sh [--size-mib N] [--files N] [--dir DIR] [--runs N] [--reads N]
                             [--random-seconds N] [--targets LIST] [--workloads LIST]
  --size-mib N         size of the sequential write and read, in MiB (default 1024)
  --files N            number of small files in the untar workload (default 20000)
  --dir DIR            where the temporary folder goes: the disk under test (default /var/tmp)
  --runs N             rounds over the targets; the tables show the medians (default 3)
  --reads N            sequential reads per round; the round counts their median (default 3)
  --random-seconds N   length of each random workload (default 10)
  --targets LIST       comma-separated, from container,container-rings,strong,passthrough,minimal,gocryptfs,disk
                       (default all)
  --workloads LIST     comma-separated, from sequential,random (default both)
Run as root.
EOF
}

log() { printf '%s\n' "$*" >&2; }
die() {
    log "volume_bench: $*"
    exit 1
}

size_mib=1024
file_count=20000
base_dir=/var/tmp
runs=3
reads=3
random_seconds=10
target_list=$(IFS=,; echo "${ALL_TARGETS[*]}")
workload_list=sequential,random
original_args=("$@")
while (($#)); do
    case $1 in
        --size-mib) size_mib=${2-}; shift 2 || die "--size-mib needs a value" ;;
        --files) file_count=${2-}; shift 2 || die "--files needs a value" ;;
        --dir) base_dir=${2-}; shift 2 || die "--dir needs a value" ;;
        --runs) runs=${2-}; shift 2 || die "--runs needs a value" ;;
        --reads) reads=${2-}; shift 2 || die "--reads needs a value" ;;
        --random-seconds) random_seconds=${2-}; shift 2 || die "--random-seconds needs a value" ;;
        --targets) target_list=${2-}; shift 2 || die "--targets needs a value" ;;
        --workloads) workload_list=${2-}; shift 2 || die "--workloads needs a value" ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; die "unknown argument: $1" ;;
    esac
done
[[ $size_mib =~ ^[1-9][0-9]{0,6}$ ]] || die "--size-mib must be a whole number of MiB, at least 1"
[[ $file_count =~ ^[1-9][0-9]{0,7}$ ]] || die "--files must be a whole number, at least 1"
[[ $runs =~ ^[1-9][0-9]?$ ]] || die "--runs must be a whole number from 1 to 99"
[[ $reads =~ ^[1-9]$ ]] || die "--reads must be a whole number from 1 to 9"
[[ $random_seconds =~ ^[1-9][0-9]{0,3}$ ]] || die "--random-seconds must be a whole number from 1 to 9999"
[[ -d $base_dir ]] || die "--dir: $base_dir is not a directory"
TARGETS=()
IFS=, read -r -a chosen_targets <<<"$target_list"
for target in "${ALL_TARGETS[@]}"; do
    for chosen in "${chosen_targets[@]}"; do [[ $chosen == "$target" ]] && TARGETS+=("$target"); done
done
for chosen in "${chosen_targets[@]}"; do
    [[ " ${ALL_TARGETS[*]} " == *" $chosen "* ]] || die "--targets: unknown target $chosen"
done
((${#TARGETS[@]})) || die "--targets: no target chosen"
readonly TARGETS
run_sequential=0 run_random=0
IFS=, read -r -a chosen_workloads <<<"$workload_list"
for chosen in "${chosen_workloads[@]}"; do
    case $chosen in
        sequential) run_sequential=1 ;;
        random) run_random=1 ;;
        *) die "--workloads: unknown workload $chosen" ;;
    esac
done
((run_sequential || run_random)) || die "--workloads: no workload chosen"
readonly run_sequential run_random
((EUID == 0)) || die "run as root: the benchmark makes loop devices, file systems and mounts"

# Everything below runs in a mount namespace of its own, so the rest of the machine never
# sees the benchmark's mounts, and they go with the namespace once its last process ends.
if [[ ${VOLBENCH_IN_NAMESPACE-} != 1 ]]; then
    command -v unshare >/dev/null || die "unshare (util-linux) is missing"
    exec env VOLBENCH_IN_NAMESPACE=1 unshare -m --propagation private -- bash "$SCRIPT" "${original_args[@]}"
fi

base_dir=$(realpath "$base_dir")
# Room for the sequential file, the tree and the file system's own metadata.
volume_mib=$((size_mib + size_mib / 4 + 1024))
readonly VOLUME_MIB=$((volume_mib > MIN_VOLUME_MIB ? volume_mib : MIN_VOLUME_MIB))

# --- Taking things down -------------------------------------------------------------------

work=""          # the run's temporary folder
rings_parameter_found=""  # enable_uring as found, while the run may have changed it
servers_file=""  # pids of every server started, one a line
target_pid=""    # the subshell measuring the current target

# True while pid is a live process started for the folder dir (its command line names it),
# so that a pid reused by an unrelated process is never signalled.
is_server_of() {
    local pid=$1 dir=$2 command_line
    [[ $pid =~ ^[0-9]+$ && -r /proc/$pid/cmdline ]] || return 1
    command_line=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1  # it may end meanwhile
    [[ $command_line == *"$dir"* ]]
}

# Sends SIGTERM to a server and waits for it to go; SIGKILL if it will not.
stop_server() {
    local pid=$1 dir=$2 tenths
    is_server_of "$pid" "$dir" || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for ((tenths = 0; tenths < WAIT_TENTHS; tenths++)); do
        if ! is_server_of "$pid" "$dir"; then
            wait "$pid" 2>/dev/null || true  # reaps it when it is our child
            return 0
        fi
        sleep 0.1
    done
    log "server $pid did not stop on SIGTERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Whatever is still attached to dir after the orderly teardown: mounts below it (deepest
# first), loop devices whose backing file lies below it, servers started for it.
sweep() {
    local dir=$1 raw mount_point backing_file device pid
    local -a mount_points=()
    while read -r raw; do
        printf -v mount_point '%b' "$raw"  # mountinfo writes blanks as octal escapes
        [[ $mount_point == "$dir"/* ]] && mount_points+=("$mount_point")
    done < <(awk '{ print $5 }' /proc/self/mountinfo | sort -r)
    for mount_point in "${mount_points[@]}"; do
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point" 2>/dev/null || true
    done
    for backing_file in /sys/block/loop*/loop/backing_file; do
        [[ -r $backing_file && $(<"$backing_file") == "$dir"/* ]] || continue
        device=${backing_file#/sys/block/}
        losetup -d "/dev/${device%%/*}" 2>/dev/null || true
    done
    if [[ -n $servers_file && -f $servers_file ]]; then
        while read -r pid; do stop_server "$pid" "$dir"; done <"$servers_file"
    fi
}

# Puts the fuse module's enable_uring back as the run found it.
restore_rings_parameter() {
    if [[ -n $rings_parameter_found ]]; then
        echo "$rings_parameter_found" >"$FUSE_RINGS_PARAMETER" 2>/dev/null || true
    fi
}

finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    restore_rings_parameter
    if [[ -n $work && -d $work ]]; then
        sweep "$work"
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}

# A signal stops the target being measured first (its own traps take its things down),
# then the run.
on_signal() {
    local status=$1
    restore_rings_parameter
    if [[ -n $target_pid ]]; then
        kill -TERM "$target_pid" 2>/dev/null || true
        wait "$target_pid" 2>/dev/null || true
    fi
    exit "$status"
}

trap finish EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

# --- Preparation --------------------------------------------------------------------------

declare -A unbuilt=()

# Builds through the project's setup script; when the whole tree does not build (work in
# progress elsewhere), builds the benchmark's own targets one by one and skips a target
# whose binaries do not build, so no stale binary is measured.
build_tools() {
    local build_log=$work/build.log target
    log "building into $BUILD (scripts/setup.sh)"
    if "$REPO/scripts/setup.sh" "$BUILD" -DTESSALINE_TESTS=OFF >"$build_log" 2>&1; then
        return 0
    fi
    log "the full build failed; its last lines:"
    tail -n 15 "$build_log" >&2
    log "building the benchmark's own targets one by one"
    for target in passthrough_door minimal_passthrough nimbrel nimbrelctl; do
        cmake --build "$BUILD" --target "$target" >>"$build_log" 2>&1 || unbuilt[$target]=1
    done
}

install_gocryptfs() {
    local package_log=$work/apt.log
    dpkg-query -W -f='${Status}' gocryptfs 2>/dev/null | grep -q "install ok installed" && return 0
    log "installing gocryptfs (apt-get)"
    export DEBIAN_FRONTEND=noninteractive
    if apt-get install -y -qq --no-install-recommends gocryptfs >"$package_log" 2>&1; then
        return 0
    fi
    # The package lists may be missing or stale.
    if apt-get update -qq >>"$package_log" 2>&1 &&
        apt-get install -y -qq --no-install-recommends gocryptfs >>"$package_log" 2>&1; then
        return 0
    fi
    log "could not install gocryptfs:"
    tail -n 5 "$package_log" >&2
}

check_space() {
    local available_mib need_mib=$((size_mib + 1024))
    available_mib=$(df --output=avail -BM "$base_dir" | tail -n 1 | tr -dc '0-9')
    ((available_mib >= need_mib)) ||
        die "$base_dir has $available_mib MiB free; the run needs about $need_mib MiB"
}

for tool in mkfs.ext4 losetup mount umount mountpoint setsid truncate python3 tar dd cmp awk fio; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done
check_space
work=$(mktemp -d "$base_dir/volbench.XXXXXX")
servers_file=$work/servers
tarball=$work/small_files.tar
password_file=$work/password
: >"$servers_file"

build_tools
if [[ " ${TARGETS[*]} " == *" gocryptfs "* ]]; then install_gocryptfs; fi
[[ -r $FUSE_RINGS_PARAMETER ]] && rings_parameter_found=$(<"$FUSE_RINGS_PARAMETER")

# A throwaway password for this run's container and gocryptfs file system; it lives only
# in the run's folder (mode 0600), which goes at the end.
(umask 077 && head -c 18 /dev/urandom | base64 >"$password_file")  # 24 characters: passwords are at most 31 bytes
password=$(<"$password_file")

if ((run_sequential)); then
    log "making the tarball of $file_count small files"
    python3 "$REPO/bench/make_small_files.py" "$tarball" --files "$file_count"
fi

# --- Measuring one target -----------------------------------------------------------------
# A target is measured in a subshell of its own (errexit on, its own list of things to take
# down), which leaves one line in target_dir/result: measured, skipped or failed.

cleanups=()
current_command=""

# Remembers a command that undoes what was just set up; they run last first.
defer() { cleanups+=("$(printf '%q ' "$@")"); }

run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do
        eval "${cleanups[i]}" || log "$target: taking down failed: ${cleanups[i]}"
    done
    cleanups=()
}

record() { printf '%s\t%s\n' "$1" "$2" >"$target_dir/result"; }

skip() {
    log "$target: skipped ($1)"
    record skipped "$1"
    exit 0
}

fail() {
    log "$target: failed ($1)"
    record failed "$1"
    exit 1
}

# Runs a program (not a shell function: a signal must reach the process doing the work) in
# the background and waits for it, so that a signal is handled at once rather than when the
# program ends.
run() {
    local status=0
    "$@" &
    current_command=$!
    wait "$current_command" || status=$?
    current_command=""
    return "$status"
}

on_target_signal() {
    if [[ -n $current_command ]]; then
        kill -TERM "$current_command" 2>/dev/null || true
        wait "$current_command" 2>/dev/null || true
    fi
    exit 143
}

# Runs a command and sets elapsed to how many seconds it took. (A variable rather than
# output: a command substitution would hold back the handling of a signal until it ends.)
timed() {
    local start_us end_us status=0
    start_us=${EPOCHREALTIME/./}
    "$@" || status=$?
    end_us=${EPOCHREALTIME/./}
    elapsed=$(printf '%d.%06d' $(((end_us - start_us) / 1000000)) $(((end_us - start_us) % 1000000)))
    return "$status"
}

# MB/s (10^6 bytes a second) of bytes moved in seconds.
# Median of the numbers given, printed with the format given.
median() {
    local format=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v format="$format" '
        { value[NR] = $1 }
        END { printf format, NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'
}

rate() { awk -v bytes="$1" -v seconds="$2" 'BEGIN { printf "%.0f", bytes / 1e6 / seconds }'; }

drop_caches() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

untar_and_sync() {
    run tar -xf "$tarball" -C "$1" && run sync
}

# Starts a server in a session of its own (a terminal's Ctrl-C reaches the benchmark,
# which stops the server in order) and remembers it for the sweep.
start_server() {
    local output=$1 errors=$2
    shift 2
    setsid "$@" >"$output" 2>"$errors" &
    server_pid=$!
    echo "$server_pid" >>"$servers_file"
    defer stop_server "$server_pid" "$target_dir"
}

# Waits for a server's first line of output and sets first_line to it; fails when the
# server ends first.
wait_for_first_line() {
    local output=$1 pid=$2 tenths
    for ((tenths = 0; tenths < WAIT_TENTHS; tenths++)); do
        if [[ -s $output ]] && IFS= read -r first_line <"$output"; then
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

make_ext4_and_mount() {
    local device=$1 mount_point=$2
    [[ -b $device ]] || fail "$device is not a block device"
    # Inode tables and journal written now, so that no background initialisation runs
    # during the measurements.
    run mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0,nodiscard "$device" ||
        fail "mkfs.ext4 on $device failed"
    mkdir -p "$mount_point"
    mount -t ext4 "$device" "$mount_point" || fail "mounting $device failed"
    defer umount "$mount_point"
}

# The sequential workloads on a mounted file system; sets sequential_figures to "write
# read untar". What was written is checked after the caches are dropped, so a volume that
# loses or garbles data cannot post a figure.
run_sequential_workloads() {
    local mount_point=$1 bytes=$((size_mib * 1048576)) write_rate read_rate untar_seconds
    local file=$mount_point/sequential.bin elapsed

    log "$target: sequential write of $size_mib MiB"
    timed run dd if=/dev/zero of="$file" bs=1M count="$size_mib" conv=fdatasync status=none ||
        fail "the sequential write failed"
    write_rate=$(rate "$bytes" "$elapsed")

    # A burst of other work on a shared machine can halve a single read; the median of a
    # few reads in a row shows the target rather than the burst.
    local pass_rates=() pass
    for ((pass = 1; pass <= reads; pass++)); do
        log "$target: sequential read $pass of $reads"
        drop_caches
        timed run dd if="$file" of=/dev/null bs=1M status=none || fail "the sequential read failed"
        pass_rates+=("$(rate "$bytes" "$elapsed")")
    done
    read_rate=$(median "%.0f" "${pass_rates[@]}")
    [[ $(stat -c %s "$file") == "$bytes" ]] || fail "the written file has the wrong size"
    drop_caches
    run cmp -s -n "$bytes" "$file" /dev/zero || fail "the file read back differs from what was written"
    rm "$file"

    log "$target: untar of $file_count files and sync"
    drop_caches
    cat "$tarball" >/dev/null  # the source in memory: only the volume's side is timed
    timed untar_and_sync "$mount_point" || fail "the untar failed"
    untar_seconds=$(printf '%.2f' "$elapsed")
    drop_caches
    run tar -d -f "$tarball" -C "$mount_point" >/dev/null ||
        fail "the unpacked tree differs from the tarball"

    log "$target: write $write_rate MB/s, read $read_rate MB/s, untar $untar_seconds s"
    sequential_figures="$write_rate $read_rate $untar_seconds"
}

# Context switches so far, voluntary and not, of the threads of a process alive now (a
# thread that ended meanwhile takes its count with it); 0 without a process.
process_switches() {
    local pid=$1
    [[ -n $pid ]] || { echo 0; return; }
    cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { total += $2 } END { print total + 0 }'
}

# The random workloads: 4 KiB direct reads and writes at random places of a 256 MiB file,
# one request at a time and sixteen in flight (libaio), each for random_seconds; sets
# random_figures to their IOPS in the order of RANDOM_WORKLOADS, then the context switches
# of the target's server (switch_pid) per request. The file is written whole first, so
# that every target serves its reads from stored data.
run_random_workloads() {
    local mount_point=$1 file=$1/random.bin workload rw depth output iops switches_before requests
    local switch_figures=""
    random_figures=""
    log "$target: laying out the $RANDOM_FILE_MIB MiB file of the random workloads"
    run dd if=/dev/urandom of="$file" bs=1M count="$RANDOM_FILE_MIB" oflag=direct conv=fsync status=none ||
        fail "writing the random workloads' file failed"
    for workload in "${RANDOM_WORKLOADS[@]}"; do
        IFS=: read -r rw depth <<<"$workload"
        log "$target: $rw, 4 KiB, queue depth $depth, $random_seconds s"
        # Every target starts from the disk: a target whose backing file goes through the
        # host's page cache would otherwise read memory.
        drop_caches
        output=$target_dir/fio.out
        switches_before=$(process_switches "${switch_pid-}")
        run fio --name=random --filename="$file" --size="${RANDOM_FILE_MIB}M" --rw="$rw" --bs=4k \
            --direct=1 --ioengine=libaio --iodepth="$depth" --time_based --runtime="$random_seconds" \
            --randrepeat=0 --output-format=terse --terse-version=3 --output="$output" ||
            fail "fio $rw at queue depth $depth failed"
        # Terse version 3: field 8 is the read IOPS, field 49 the write IOPS.
        iops=$(awk -F';' -v rw="$rw" 'NR == 1 { print (rw == "randread" ? $8 : $49) }' "$output")
        [[ $iops =~ ^[0-9]+$ && $iops -gt 0 ]] || fail "fio $rw at queue depth $depth reported no IOPS"
        random_figures+="$iops "
        # Field 6 (reads) or 47 (writes): KiB moved, in 4 KiB requests.
        requests=$(awk -F';' -v rw="$rw" 'NR == 1 { print int((rw == "randread" ? $6 : $47) / 4) }' "$output")
        if [[ -n ${switch_pid-} ]] && ((requests > 0)); then
            switch_figures+="$(awk -v a="$switches_before" -v b="$(process_switches "$switch_pid")" -v n="$requests" \
                'BEGIN { printf "%.2f", (b - a) / n }') "
        else
            switch_figures+="- "
        fi
    done
    random_figures+="$switch_figures"
    [[ $(stat -c %s "$file") == $((RANDOM_FILE_MIB * 1048576)) ]] || fail "the random workloads' file changed size"
    rm "$file"
    log "$target: random IOPS (${RANDOM_WORKLOADS[*]}): $random_figures"
}

# The chosen workloads; records "write read untar rr1 rr16 rw1 rw16", then the server's
# context switches per request of the four random ones, then the seconds the volume took
# to mount (mount_seconds), a dash for what was not run or timed.
run_workloads() {
    local mount_point=$1 sequential_figures="- - -" random_figures="- - - - - - - -"
    if ((run_sequential)); then run_sequential_workloads "$mount_point"; fi
    if ((run_random)); then run_random_workloads "$mount_point"; fi
    record measured "$sequential_figures $random_figures ${mount_seconds:--}"
}

# measure_container [rings|strong]: with rings, nimbrel's FUSE door receives over io_uring;
# the fuse module's enable_uring is on only while nimbrel starts (its door reads it then).
# With strong the container is a strong one, its slot calibrated as a user's would be.
measure_container() {
    [[ -x $NIMBREL && -x $NIMBRELCTL && -z ${unbuilt[nimbrel]-} && -z ${unbuilt[nimbrelctl]-} ]] ||
        skip "nimbrel not built"
    local root=$target_dir/root container=$target_dir/volume.kvx pid line number loop rings=off
    local kind_options=() start_us
    [[ ${1-} == strong ]] && kind_options=(--kind strong)
    if [[ ${1-} == rings ]]; then
        [[ -n $rings_parameter_found ]] || skip "this kernel has no $FUSE_RINGS_PARAMETER"
        echo Y >"$FUSE_RINGS_PARAMETER" || skip "cannot switch $FUSE_RINGS_PARAMETER on"
        rings=auto
    fi
    mkdir "$root"
    local started=0
    run setsid "$NIMBREL" --root "$root" --daemon --fuse-rings "$rings" >"$target_dir/nimbrel.log" 2>&1 || started=$?
    restore_rings_parameter
    ((started == 0)) || fail "nimbrel did not start: $(tail -n 3 "$target_dir/nimbrel.log")"
    [[ -r $root/nimbrel.pid ]] && pid=$(<"$root/nimbrel.pid")
    [[ ${pid-} =~ ^[0-9]+$ ]] || fail "nimbrel left no pid in $root/nimbrel.pid"
    echo "$pid" >>"$servers_file"
    defer stop_server "$pid" "$target_dir"
    switch_pid=$pid
    if [[ $rings == auto ]] && ! grep -q "receives through io_uring" "$target_dir/nimbrel.log"; then
        fail "no rings: $(grep -m 1 'disk door receives' "$target_dir/nimbrel.log")"
    fi

    printf '%s\n' "$password" |
        "$NIMBRELCTL" --root "$root" create "$container" --size $((VOLUME_MIB * 1048576)) --password-stdin \
            "${kind_options[@]}" || fail "nimbrelctl create failed"
    # From the password to the loop device: the record read, a strong slot's key derived,
    # the driver's mount and the loop device attached.
    start_us=${EPOCHREALTIME/./}
    line=$(printf '%s\n' "$password" |
        "$NIMBRELCTL" --root "$root" mount "$container" --password-stdin | grep -m 1 '^device ') ||
        fail "nimbrelctl mount failed"
    mount_seconds=$(awk -v us=$((${EPOCHREALTIME/./} - start_us)) 'BEGIN { printf "%.2f", us / 1e6 }')
    read -r _ number _ loop <<<"$line"
    [[ $number =~ ^[0-9]+$ && $loop == /dev/loop* ]] || fail "unexpected answer to mount: $line"
    defer "$NIMBRELCTL" --root "$root" unmount "$number"

    make_ext4_and_mount "$loop" "$target_dir/mnt"
    run_workloads "$target_dir/mnt"
}

measure_container-rings() { measure_container rings; }

measure_strong() { measure_container strong; }

measure_passthrough() {
    [[ -x $PASSTHROUGH_DOOR && -z ${unbuilt[passthrough_door]-} ]] || skip "passthrough_door not built"
    local image=$target_dir/image first_line
    truncate -s "${VOLUME_MIB}M" "$image"
    mkdir "$target_dir/door"
    start_server "$target_dir/door.out" "$target_dir/door.log" "$PASSTHROUGH_DOOR" "$image" "$target_dir/door"
    wait_for_first_line "$target_dir/door.out" "$server_pid" ||
        fail "passthrough_door did not start: $(tail -n 3 "$target_dir/door.log")"
    switch_pid=$server_pid
    make_ext4_and_mount "$first_line" "$target_dir/mnt"
    run_workloads "$target_dir/mnt"
}

measure_minimal() {
    [[ -x $MINIMAL_PASSTHROUGH && -z ${unbuilt[minimal_passthrough]-} ]] || skip "minimal_passthrough not built"
    local image=$target_dir/image door=$target_dir/door tenths loop
    truncate -s "${VOLUME_MIB}M" "$image"
    mkdir "$door"
    start_server /dev/null "$target_dir/door.log" "$MINIMAL_PASSTHROUGH" "$image" "$door"
    for ((tenths = 0; tenths < WAIT_TENTHS; tenths++)); do
        mountpoint -q "$door" && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    mountpoint -q "$door" || fail "minimal_passthrough did not mount: $(tail -n 3 "$target_dir/door.log")"
    switch_pid=$server_pid
    defer umount "$door"
    loop=$(losetup --direct-io=on --find --show "$door/Disk") || fail "cannot attach a loop device to $door/Disk"
    defer losetup -d "$loop"
    make_ext4_and_mount "$loop" "$target_dir/mnt"
    run_workloads "$target_dir/mnt"
}

measure_disk() {
    local image=$target_dir/image loop
    truncate -s "${VOLUME_MIB}M" "$image"
    loop=$(losetup --direct-io=on --find --show "$image") || fail "cannot attach a loop device to $image"
    defer losetup -d "$loop"
    make_ext4_and_mount "$loop" "$target_dir/mnt"
    run_workloads "$target_dir/mnt"
}

measure_gocryptfs() {
    command -v gocryptfs >/dev/null || skip "gocryptfs not installed"
    local cipher=$target_dir/cipher plain=$target_dir/mnt tenths
    mkdir "$cipher" "$plain"
    run gocryptfs -init -quiet -passfile "$password_file" "$cipher" >"$target_dir/init.log" 2>&1 ||
        fail "gocryptfs -init failed: $(tail -n 3 "$target_dir/init.log")"
    start_server /dev/null "$target_dir/gocryptfs.log" \
        gocryptfs -fg -quiet -passfile "$password_file" "$cipher" "$plain"
    for ((tenths = 0; tenths < WAIT_TENTHS; tenths++)); do
        mountpoint -q "$plain" && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    mountpoint -q "$plain" || fail "gocryptfs did not mount: $(tail -n 3 "$target_dir/gocryptfs.log")"
    switch_pid=$server_pid
    defer umount "$plain"
    run_workloads "$plain"
}

measure() {
    set -E
    trap 'log "$target: command failed: $BASH_COMMAND"' ERR
    trap 'run_cleanups; sweep "$target_dir"' EXIT
    trap on_target_signal INT TERM HUP
    "measure_$target"
}

# --- The rounds ---------------------------------------------------------------------------

# Other work on the machine moves the figures; the report shows how busy it was.
load_at_start=$(cut -d ' ' -f 1 /proc/loadavg)

declare -A outcome=() write_rates=() read_rates=() untar_times=() random_iops=() random_switches=() mount_times=()

for ((round = 1; round <= runs; round++)); do
    for target in "${TARGETS[@]}"; do
        [[ ${outcome[$target]-measured} == measured ]] || continue  # skipped or failed before
        log "--- round $round of $runs: $target"
        target_dir=$work/$target
        mkdir "$target_dir"
        (measure) &
        target_pid=$!
        wait "$target_pid" || true
        target_pid=""
        kind=failed detail="see the messages above"
        [[ -s $target_dir/result ]] && IFS=$'\t' read -r kind detail <"$target_dir/result"
        sweep "$target_dir"
        rm -rf --one-file-system "$target_dir"
        if [[ $kind == measured ]]; then
            outcome[$target]=measured
            read -r -a figures <<<"$detail"  # write read untar, then the random IOPS
            write_rates[$target]+=" ${figures[0]}"
            read_rates[$target]+=" ${figures[1]}"
            untar_times[$target]+=" ${figures[2]}"
            for i in "${!RANDOM_WORKLOADS[@]}"; do
                random_iops[$target,$i]+=" ${figures[i + 3]}"
                [[ ${figures[i + 7]-"-"} != - ]] && random_switches[$target,$i]+=" ${figures[i + 7]}"
            done
            [[ ${figures[11]-"-"} != - ]] && mount_times[$target]+=" ${figures[11]}"
        else
            outcome[$target]="$kind ($detail)"
        fi
    done
done

# --- Report -------------------------------------------------------------------------------

declare -A write_rate_of=() read_rate_of=() untar_seconds_of=() iops_of=() switches_of=() mount_seconds_of=()
for target in "${TARGETS[@]}"; do
    [[ ${outcome[$target]-} == measured ]] || continue
    # shellcheck disable=SC2086  # the lists are numbers separated by blanks
    if ((run_sequential)); then
        write_rate_of[$target]=$(median '%.0f' ${write_rates[$target]})
        read_rate_of[$target]=$(median '%.0f' ${read_rates[$target]})
        untar_seconds_of[$target]=$(median '%.2f' ${untar_times[$target]})
    fi
    if ((run_random)); then
        for i in "${!RANDOM_WORKLOADS[@]}"; do
            # shellcheck disable=SC2086
            iops_of[$target,$i]=$(median '%.0f' ${random_iops[$target,$i]})
            switches_of[$target,$i]=-
            # shellcheck disable=SC2086
            [[ -n ${random_switches[$target,$i]-} ]] && switches_of[$target,$i]=$(median '%.2f' ${random_switches[$target,$i]})
        done
    fi
    # shellcheck disable=SC2086
    [[ -n ${mount_times[$target]-} ]] && mount_seconds_of[$target]=$(median '%.2f' ${mount_times[$target]})
done
measured() { [[ ${outcome[$1]-} == measured ]]; }

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
disk=$(df --output=source "$base_dir" | tail -n 1)
load_at_end=$(cut -d ' ' -f 1 /proc/loadavg)

echo
echo "Measured $(date -u +%F) on $(nproc) cores ($cpu), kernel $(uname -r); disk under test $disk ($base_dir)."
if ((run_sequential)); then
    tar_mb=$(awk -v bytes="$(stat -c %s "$tarball")" 'BEGIN { printf "%.0f", bytes / 1e6 }')
    echo "Sequential write and read of $size_mib MiB; untar of $file_count files ($tar_mb MB tarball) and sync."
fi
if ((run_random)); then
    echo "Random: fio, 4 KiB direct reads and writes of a $RANDOM_FILE_MIB MiB file on the file system, libaio, queue depth 1 and 16, $random_seconds s each."
fi
echo "Median of $runs runs (each read figure the median of $reads reads); MB = 10^6 bytes. Load average $load_at_start at the start, $load_at_end at the end."

if ((run_sequential)); then
    echo
    echo "| target | write MB/s | read MB/s | untar s |"
    echo "|---|---:|---:|---:|"
    for target in "${TARGETS[@]}"; do
        if measured "$target"; then
            echo "| $target | ${write_rate_of[$target]} | ${read_rate_of[$target]} | ${untar_seconds_of[$target]} |"
        else
            echo "| $target | ${outcome[$target]-not run} | | |"
        fi
    done
fi
if ((run_random)); then
    echo
    echo "| target | read QD1 IOPS | read QD16 IOPS | write QD1 IOPS | write QD16 IOPS |"
    echo "|---|---:|---:|---:|---:|"
    for target in "${TARGETS[@]}"; do
        if measured "$target"; then
            echo "| $target | ${iops_of[$target,0]} | ${iops_of[$target,1]} | ${iops_of[$target,2]} | ${iops_of[$target,3]} |"
        else
            echo "| $target | ${outcome[$target]-not run} | | | |"
        fi
    done
    echo
    echo "Context switches of the target's server (its threads, from /proc) per request:"
    echo
    echo "| target | read QD1 | read QD16 | write QD1 | write QD16 |"
    echo "|---|---:|---:|---:|---:|"
    for target in "${TARGETS[@]}"; do
        measured "$target" || continue
        echo "| $target | ${switches_of[$target,0]} | ${switches_of[$target,1]} | ${switches_of[$target,2]} | ${switches_of[$target,3]} |"
    done
fi

# The target over which the ratio rows divide: container, or container-rings for its own rows.
numerator=container

# One row of sequential ratios: the numerator target against another target, with its goal and whether
# it is met. Write and read are ratios of rates (higher is better), untar a ratio of times
# (lower is better). A goal is met at its bound ("at_least") or only beyond it ("ahead").
ratio_row() {
    local other=$1 rate_bound=$2 time_bound=$3 bound_kind=$4 goal=$5 strict=0
    [[ $bound_kind == ahead ]] && strict=1
    if ! measured "$numerator" || ! measured "$other"; then
        echo "| $numerator / $other | | | | $goal | not measured |"
        return
    fi
    awk -v numerator="$numerator" -v other="$other" -v goal="$goal" -v strict="$strict" \
        -v rate_bound="$rate_bound" -v time_bound="$time_bound" \
        -v cw="${write_rate_of[$numerator]}" -v cr="${read_rate_of[$numerator]}" \
        -v cu="${untar_seconds_of[$numerator]}" -v ow="${write_rate_of[$other]}" \
        -v orr="${read_rate_of[$other]}" -v ou="${untar_seconds_of[$other]}" '
        function rate_met(x) { return strict ? x > rate_bound : x >= rate_bound }
        function time_met(x) { return strict ? x < time_bound : x <= time_bound }
        BEGIN {
            w = cw / ow; r = cr / orr; u = cu / ou
            missed = ""
            if (!rate_met(w)) missed = missed " write"
            if (!rate_met(r)) missed = missed " read"
            if (!time_met(u)) missed = missed " untar"
            printf "| %s / %s | %.2f | %.2f | %.2f | %s | %s |\n",
                numerator, other, w, r, u, goal, missed == "" ? "yes" : "no:" missed
        }'
}

# One row of random ratios (the numerator's IOPS over the other's). columns names the columns the
# goal covers (0 to 3, in the order of RANDOM_WORKLOADS; empty: no goal), bound and kind as
# above.
random_ratio_row() {
    local other=$1 columns=$2 bound=$3 bound_kind=$4 goal=$5 strict=0
    [[ $bound_kind == ahead ]] && strict=1
    if ! measured "$numerator" || ! measured "$other"; then
        echo "| $numerator / $other | | | | | $goal | not measured |"
        return
    fi
    awk -v numerator="$numerator" -v other="$other" -v goal="$goal" -v strict="$strict" -v bound="$bound" -v columns="$columns" \
        -v c0="${iops_of[$numerator,0]}" -v c1="${iops_of[$numerator,1]}" -v c2="${iops_of[$numerator,2]}" \
        -v c3="${iops_of[$numerator,3]}" -v o0="${iops_of[$other,0]}" -v o1="${iops_of[$other,1]}" \
        -v o2="${iops_of[$other,2]}" -v o3="${iops_of[$other,3]}" '
        BEGIN {
            split("read-QD1 read-QD16 write-QD1 write-QD16", name, " ")
            ratio[0] = c0 / o0; ratio[1] = c1 / o1; ratio[2] = c2 / o2; ratio[3] = c3 / o3
            missed = ""
            n = split(columns, covered, ",")
            for (i = 1; i <= n; i++) {
                x = ratio[covered[i]]
                if (strict ? x <= bound : x < bound) missed = missed " " name[covered[i] + 1]
            }
            met = columns == "" ? "" : (missed == "" ? "yes" : "no:" missed)
            printf "| %s / %s | %.2f | %.2f | %.2f | %.2f | %s | %s |\n",
                numerator, other, ratio[0], ratio[1], ratio[2], ratio[3], goal, met
        }'
}

has_target() { [[ " ${TARGETS[*]} " == *" $1 "* ]]; }

if ((run_sequential)); then
    echo
    echo "| ratio | write | read | untar time | goal | met |"
    echo "|---|---:|---:|---:|---|---|"
    has_target passthrough && ratio_row passthrough 0.85 1.2 at_least "write and read at least 0.85, untar time at most 1.2"
    has_target gocryptfs && ratio_row gocryptfs 1 1 ahead "ahead on all three: write and read above 1, untar time below 1"
fi
if ((run_random)); then
    echo
    echo "| ratio | read QD1 | read QD16 | write QD1 | write QD16 | goal | met |"
    echo "|---|---:|---:|---:|---:|---|---|"
    has_target minimal && random_ratio_row minimal 1,3 0.8 at_least "at queue depth 16 at least 0.8"
    has_target gocryptfs && random_ratio_row gocryptfs 0,1,2,3 1 ahead "ahead on all four"
    has_target passthrough && random_ratio_row passthrough "" 0 at_least "none (the door without the engine)"
    has_target disk && random_ratio_row disk "" 0 at_least "none (the disk itself)"
fi
# The door over io_uring against the classic door and the minimal server.
if has_target container-rings; then
    numerator=container-rings
    if ((run_sequential)) && has_target container; then
        echo
        echo "| ratio | write | read | untar time | goal | met |"
        echo "|---|---:|---:|---:|---|---|"
        ratio_row container 1 0.8 at_least "write and read not lower, untar time at most 0.8"
    fi
    if ((run_random)); then
        echo
        echo "| ratio | read QD1 | read QD16 | write QD1 | write QD16 | goal | met |"
        echo "|---|---:|---:|---:|---:|---|---|"
        has_target container && random_ratio_row container 0,2 1.4 at_least "at queue depth 1 at least 1.4"
        has_target container && random_ratio_row container 1,3 1.3 at_least "at queue depth 16 at least 1.3"
        has_target minimal && random_ratio_row minimal 0,1,2,3 1 ahead "ahead on all four"
    fi
    numerator=container
fi

# The strong kind against today's: the same door and engine, XTS sectors instead of blocks.
if has_target strong; then
    numerator=strong
    if ((run_sequential)) && has_target container; then
        echo
        echo "| ratio | write | read | untar time | goal | met |"
        echo "|---|---:|---:|---:|---|---|"
        ratio_row container 0.95 1.05 at_least "write and read at least 0.95, untar time at most 1.05"
    fi
    if ((run_random)) && has_target container; then
        echo
        echo "| ratio | read QD1 | read QD16 | write QD1 | write QD16 | goal | met |"
        echo "|---|---:|---:|---:|---:|---|---|"
        random_ratio_row container 0,1,2,3 0.95 at_least "all four at least 0.95"
    fi
    numerator=container
fi
if [[ -n ${mount_seconds_of[container]-}${mount_seconds_of[strong]-} ]]; then
    echo
    echo "Mount, from the password to the loop device (nimbrelctl mount; a strong volume's key derivation included):"
    echo
    echo "| target | mount s | goal | met |"
    echo "|---|---:|---|---|"
    for target in container strong; do
        [[ -n ${mount_seconds_of[$target]-} ]] || continue
        goal="" met=""
        if [[ $target == strong ]]; then
            goal="at most 2 s"
            met=$(awk -v s="${mount_seconds_of[$target]}" 'BEGIN { print s <= 2 ? "yes" : "no" }')
        fi
        echo "| $target | ${mount_seconds_of[$target]} | $goal | $met |"
    done
fi

echo
echo "Every run:"
for target in "${TARGETS[@]}"; do
    measured "$target" || continue
    line="- $target:"
    if ((run_sequential)); then
        line+=" write MB/s${write_rates[$target]}; read MB/s${read_rates[$target]}; untar s${untar_times[$target]};"
    fi
    [[ -n ${mount_times[$target]-} ]] && line+=" mount s${mount_times[$target]};"
    if ((run_random)); then
        for i in "${!RANDOM_WORKLOADS[@]}"; do line+=" ${RANDOM_WORKLOADS[i]}${random_iops[$target,$i]};"; done
        for i in "${!RANDOM_WORKLOADS[@]}"; do
            [[ -n ${random_switches[$target,$i]-} ]] && line+=" switches ${RANDOM_WORKLOADS[i]}${random_switches[$target,$i]};"
        done
    fi
    echo "$line"
done

# Skipped targets are expected while tools are missing; a failed one is not.
for target in "${TARGETS[@]}"; do
    [[ ${outcome[$target]-} == failed* ]] && exit 1
done
exit 0
