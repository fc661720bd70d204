#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it.
#   scripts/setup.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config   # toolchain
  libgtest-dev libgmock-dev                      # unit tests
  libbenchmark-dev libssl-dev                    # benchmarks; OpenSSL is the tests' AES oracle
  fuse3 libfuse3-dev                             # the driver's FUSE door
  liburing-dev                                   # the FUSE door over io_uring
  libargon2-dev                                  # Argon2id, the password derivation of strong volumes
  util-linux mount e2fsprogs                     # loop devices, mounts, ext4
  ntfs-3g dosfstools fdisk                       # formatting NTFS and FAT; partition tables in tests
  fio                                            # the stress tests' verified I/O
  qt6-base-dev                                   # the program's core (QtCore) and dialogs
  qt6-translations-l10n fonts-wqy-microhei       # Qt's own texts in Chinese; a font with Chinese glyphs
  librsvg2-bin                                   # renders the pictures (res/images) when building
  desktop-file-utils appstream libxml2-utils     # check the desktop entry, metadata and polkit action
  polkitd pkexec                                 # the polkit action's schema; the launcher asks pkexec
  systemd dpkg-dev lintian man-db bash-completion # check the service, build and check the package, manuals, completion
  libsystemd-dev dbus-daemon                     # the watcher speaks to logind through sd-bus; a private bus in its tests
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: installing packages needs root; run it as root (or with sudo)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
