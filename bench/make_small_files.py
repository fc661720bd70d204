#!/usr/bin/env python3
"""Writes the tarball of small files that bench/volume_bench.sh unpacks on each volume.

    make_small_files.py OUTPUT.tar [--files N] [--seed S]

The tree looks like a source checkout: folders of a few dozen files, grouped under a
few top folders, file sizes from 0 to 16 KiB with most of them small. The same
arguments always give the same bytes (fixed seed, fixed times and owners), so runs on
different days and machines unpack the same tree.
"""

import argparse
import io
import random
import sys
import tarfile

MAX_FILE_SIZE = 16 * 1024
MEAN_FILE_SIZE = 2 * 1024  # small files dominate real trees; the cap keeps the tail short
FILES_PER_FOLDER = 40
FOLDERS_PER_GROUP = 25
FIXED_MTIME = 1_700_000_000  # any fixed time: the tarball must not depend on when it was made


def file_size(rng: random.Random) -> int:
    return min(MAX_FILE_SIZE, int(rng.expovariate(1.0 / MEAN_FILE_SIZE)))


def entry(name: str, kind: bytes, mode: int, size: int = 0) -> tarfile.TarInfo:
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.size = size
    info.mtime = FIXED_MTIME
    info.uid = info.gid = 0
    info.uname = info.gname = "root"
    return info


def folder_of(index: int) -> str:
    folder = index // FILES_PER_FOLDER
    return f"tree/g{folder // FOLDERS_PER_GROUP:03d}/d{folder % FOLDERS_PER_GROUP:02d}"


def write_tree(output: str, files: int, seed: int) -> tuple[int, int]:
    """Writes the tarball; returns (folders, bytes of file data)."""
    rng = random.Random(seed)
    folders_written = set()
    total = 0
    with tarfile.open(output, "w", format=tarfile.GNU_FORMAT) as tar:
        tar.addfile(entry("tree", tarfile.DIRTYPE, 0o755))
        for index in range(files):
            folder = folder_of(index)
            group = folder.rsplit("/", 1)[0]
            for path in (group, folder):
                if path not in folders_written:
                    tar.addfile(entry(path, tarfile.DIRTYPE, 0o755))
                    folders_written.add(path)
            size = file_size(rng)
            data = rng.randbytes(size)
            tar.addfile(entry(f"{folder}/f{index:06d}.dat", tarfile.REGTYPE, 0o644, size),
                        io.BytesIO(data))
            total += size
    return len(folders_written) + 1, total


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="path of the tarball to write")
    parser.add_argument("--files", type=int, default=20000, help="number of files (default 20000)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the sizes and contents (default 1)")
    args = parser.parse_args()
    if args.files < 1:
        parser.error("--files must be at least 1")
    folders, total = write_tree(args.output, args.files, args.seed)
    print(f"{args.files} files in {folders} folders, {total / 1e6:.1f} MB of data", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
