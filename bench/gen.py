#!/usr/bin/env python3
"""Generate deterministic benchmark trees for twinferret.

The same dataset, seed and scale always give a byte-identical tree: the same
paths, contents, hard links, symbolic links and modification times.  Contents
come from random.Random seeded per file, so a copy is simply the same content
generated again.

Datasets:
  small    ~150,000 files of 1 B..64 KiB in nested directories of 40-80 entries
  media    ~1,500 files of 1..16 MiB (about 12 GB)
  large    six 1 GiB files (6 GiB)
  million  ~1,000,000 files of 1 B..4 KiB (memory per file)
  trios    30,000 files of 1.0-1.5 KB in 10,000 groups of 3 over 997 directories
           (the actions: --delete and --link)
  tiny     a few thousand files mixing the three shapes, for checking the scripts

Trees are written outside the repository, by default to $BENCHDATA/<name>, or
~/.cache/twinferret-bench/data/<name> (under $XDG_CACHE_HOME when set)
(a scale other than 1 adds "-x<scale>" to the name).  Beside the tree,
<name>.manifest.json records what was generated and the duplicate groups that
a correct duplicate finder must report (sets of identical non-empty content
held by at least two distinct inodes).
"""

import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time

CHUNK = 65536
SAMPLE_LIMIT = 5 * CHUNK  # files up to this size are digested whole
WRITE_PIECE = 1 << 20
BASE_MTIME = 1_600_000_000  # 2020-09-13, so ages differ but stay plausible
EXTENSIONS = [".txt", ".jpg", ".png", ".pdf", ".c", ".h", ".json", ".md", ".bin", ".dat"]
MEDIA_EXTENSIONS = [".jpg", ".mp3", ".flac", ".mp4", ".raw", ".mkv"]


# ---------------------------------------------------------------- contents


class Content:
    """A file's bytes, given by a seed, a size and bytes flipped afterwards."""

    __slots__ = ("seed", "size", "flips")

    def __init__(self, seed, size, flips=()):
        self.seed = seed
        self.size = size
        self.flips = tuple(flips)

    def key(self):
        # Random bytes of 16 or more collide with negligible odds, so the
        # generating parameters identify the content; shorter ones are compared
        # by value because tiny random files do repeat.
        if self.size < 16:
            return ("bytes", self.size, bytes(self.pieces_joined()))
        return ("gen", self.seed, self.size, self.flips)

    def pieces_joined(self):
        return b"".join(self.pieces())

    def pieces(self):
        rng = random.Random(self.seed)
        left = self.size
        pos = 0
        while left > 0:
            n = min(left, WRITE_PIECE)
            piece = rng.randbytes(n)
            hits = [(p, x) for p, x in self.flips if pos <= p < pos + n]
            if hits:
                piece = bytearray(piece)
                for p, x in hits:
                    piece[p - pos] ^= x
                piece = bytes(piece)
            yield piece
            pos += n
            left -= n


def sampled_ranges(size):
    """Byte ranges that the sample digest reads for a file of this size."""
    if size <= SAMPLE_LIMIT:
        return [(0, size)]
    last = size - CHUNK
    return [(last * i // 4, last * i // 4 + CHUNK) for i in range(5)]


def unsampled_position(rng, size):
    """A random byte position that no sample chunk covers (size > SAMPLE_LIMIT)."""
    ranges = sampled_ranges(size)
    gaps = []
    for (a_start, a_end), (b_start, _) in zip(ranges, ranges[1:]):
        if b_start > a_end:
            gaps.append((a_end, b_start))
    assert gaps, size
    start, end = rng.choice(gaps)
    pos = rng.randrange(start, end)
    assert all(not (s <= pos < e) for s, e in ranges)
    return pos


def mutated(rng, content, outside_samples):
    """The same content with one byte changed (outside the sample if asked)."""
    if outside_samples:
        pos = unsampled_position(rng, content.size)
    else:
        pos = rng.randrange(content.size)
    return Content(content.seed, content.size, content.flips + ((pos, rng.randrange(1, 256)),))


# ---------------------------------------------------------------- writer


class Writer:
    def __init__(self, root):
        self.root = root
        self.files = 0
        self.bytes = 0
        self.links = 0
        self.symlinks = 0
        self.empty = 0
        self.dirs = 1
        self.groups = {}  # content key -> [size, set of inode ids]
        self.first_path = {}  # inode id -> first path written
        self.inode_of = {}  # path -> inode id
        self.next_inode = 0

    def mkdir(self, rel):
        os.makedirs(os.path.join(self.root, rel), exist_ok=True)
        self.dirs += 1

    def write(self, rel, content, mtime):
        path = os.path.join(self.root, rel)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            for piece in content.pieces():
                view = memoryview(piece)
                while view:
                    n = os.write(fd, view)
                    view = view[n:]
            os.utime(fd, ns=(mtime * 1_000_000_000, mtime * 1_000_000_000))
        finally:
            os.close(fd)
        inode = self.next_inode
        self.next_inode += 1
        self.inode_of[rel] = inode
        self.files += 1
        self.bytes += content.size
        if content.size == 0:
            self.empty += 1
        else:
            entry = self.groups.setdefault(content.key(), [content.size, set()])
            entry[1].add(inode)

    def hardlink(self, target_rel, rel):
        os.link(os.path.join(self.root, target_rel), os.path.join(self.root, rel))
        self.inode_of[rel] = self.inode_of[target_rel]
        self.files += 1
        self.links += 1

    def symlink(self, target_rel, rel):
        path = os.path.join(self.root, rel)
        target = os.path.relpath(os.path.join(self.root, target_rel), os.path.dirname(path))
        os.symlink(target, path)
        os.utime(path, ns=(BASE_MTIME * 1_000_000_000,) * 2, follow_symlinks=False)
        self.symlinks += 1

    def expected(self):
        groups = [(size, len(inodes)) for size, inodes in self.groups.values() if len(inodes) >= 2]
        return {
            "groups": len(groups),
            "files_in_groups": sum(n for _, n in groups),
            "dupes": sum(n - 1 for _, n in groups),
            "reclaimable_bytes": sum(size * (n - 1) for size, n in groups),
        }


# ---------------------------------------------------------------- layouts


def build_tree(rng, prefix, dir_count, min_children, max_children):
    """Relative paths of a directory tree of dir_count directories, root first."""
    dirs = [prefix]
    children = {prefix: 0}
    i = 0
    while len(dirs) < dir_count:
        parent = dirs[i % len(dirs)]
        for _ in range(rng.randint(min_children, max_children)):
            if len(dirs) >= dir_count:
                break
            name = "d%04d" % children[parent]
            children[parent] += 1
            rel = os.path.join(parent, name) if parent else name
            dirs.append(rel)
            children[rel] = 0
        i += 1
    return dirs, children


class Placer:
    """Hands out directory slots so that each directory ends up with 40-80 entries."""

    def __init__(self, rng, dirs, children, entries_needed, lo=40, hi=80):
        self.rng = rng
        slots = []
        for d in dirs:
            cap = max(1, rng.randint(lo, hi) - children[d])
            slots.extend([d] * cap)
        while len(slots) < entries_needed:  # a short tree: top up random directories
            slots.append(rng.choice(dirs))
        rng.shuffle(slots)
        self.slots = slots
        self.next = 0
        self.names = {d: set() for d in dirs}

    def take(self, avoid=None):
        if self.next >= len(self.slots):
            d = self.rng.choice(list(self.names))
        else:
            d = self.slots[self.next]
            if d == avoid:  # swap with a later slot of another directory
                for j in range(self.next + 1, min(len(self.slots), self.next + 200)):
                    if self.slots[j] != avoid:
                        self.slots[self.next], self.slots[j] = self.slots[j], self.slots[self.next]
                        d = self.slots[self.next]
                        break
            self.next += 1
        return d

    def name(self, d, base):
        stem, ext = os.path.splitext(base)
        name = base
        n = 1
        while name in self.names[d]:
            name = "%s (%d)%s" % (stem, n, ext)
            n += 1
        self.names[d].add(name)
        return os.path.join(d, name) if d else name


def lognormal_size(rng, median, sigma, lo, hi):
    while True:
        s = int(math.exp(rng.gauss(math.log(median), sigma)))
        if lo <= s <= hi:
            return s


def gen_many_small(w, rng, prefix, total, median, max_size, log):
    """Many small files: originals, copies in other directories, near copies,
    hard links, empty files and symbolic links."""
    n_empty = max(2, round(total * 0.003))
    n_hard = max(2, round(total * 0.002))
    n_copy = round(total * 0.25)
    n_near = max(2, round(total * 0.01))
    n_sym = max(2, round(total * 0.002))
    n_dirsym = max(1, min(8, total // 20000))
    n_orig = total - n_empty - n_hard - n_copy - n_near
    dir_count = max(2, math.ceil((total + n_sym) / 58))
    dirs, children = build_tree(rng, prefix, dir_count, 1, 5)
    for d in dirs[1:]:
        w.mkdir(d)
    placer = Placer(rng, dirs, children, total + n_sym + n_dirsym)
    mtime = lambda: BASE_MTIME + rng.randrange(0, 5 * 365 * 86400)

    originals = []  # (rel path, content, dir)
    for i in range(n_orig):
        size = lognormal_size(rng, median, 1.6, 1, max_size)
        c = Content(rng.getrandbits(64), size)
        d = placer.take()
        rel = placer.name(d, "f%07d%s" % (i, rng.choice(EXTENSIONS)))
        w.write(rel, c, mtime())
        originals.append((rel, c, d))
        if log and i % 20000 == 0:
            log("  %d/%d originals" % (i, n_orig))

    popular = originals[: max(1, len(originals) // 100)]
    for i in range(n_copy):
        src_rel, c, src_dir = rng.choice(popular) if rng.random() < 0.15 else rng.choice(originals)
        d = placer.take(avoid=src_dir)
        rel = placer.name(d, os.path.basename(src_rel))
        w.write(rel, c, mtime())

    for i in range(n_near):  # same size as an original, one byte different
        src_rel, c, src_dir = rng.choice(originals)
        d = placer.take()
        rel = placer.name(d, "near%06d%s" % (i, os.path.splitext(src_rel)[1]))
        w.write(rel, mutated(rng, c, False), mtime())

    for i in range(n_empty):
        d = placer.take()
        w.write(placer.name(d, "empty%05d" % i), Content(0, 0), mtime())

    for i in range(n_hard):
        src_rel, c, src_dir = rng.choice(originals)
        d = placer.take(avoid=src_dir)
        w.hardlink(src_rel, placer.name(d, "link%05d_%s" % (i, os.path.basename(src_rel))))

    for i in range(n_sym):
        src_rel, c, src_dir = rng.choice(originals)
        d = placer.take()
        w.symlink(src_rel, placer.name(d, "sym%05d_%s" % (i, os.path.basename(src_rel))))

    # Links to directories that are not ancestors, so following them cannot loop.
    for i in range(n_dirsym):
        d = placer.take()
        target = rng.choice(dirs[1:])
        if d == target or d.startswith(target + os.sep) or not target:
            continue
        w.symlink(target, placer.name(d, "dirlink%02d" % i))


def gen_media(w, rng, prefix, total, min_size, max_size):
    n_copy = round(total * 0.20)
    n_near = max(1, round(total * 0.04))  # 60 of 1,500
    n_unrel = max(1, round(total * 0.027))  # 40 of 1,500
    n_orig = total - n_copy - 2 * n_near - 2 * n_unrel
    albums = []
    for a in range(max(1, math.ceil(total / 120))):
        artist = os.path.join(prefix, "artist%03d" % a)
        w.mkdir(artist)
        for b in range(6):
            album = os.path.join(artist, "album%02d" % b)
            w.mkdir(album)
            albums.append(album)
    placer = Placer(rng, albums, {d: 0 for d in albums}, total, 10, 30)
    mtime = lambda: BASE_MTIME + rng.randrange(0, 5 * 365 * 86400)

    sizes_used = set()

    def fresh_size(lo=min_size):
        while True:
            s = rng.randint(lo, max_size)
            if s not in sizes_used:
                sizes_used.add(s)
                return s

    originals = []
    for i in range(n_orig):
        c = Content(rng.getrandbits(64), fresh_size())
        d = placer.take()
        rel = placer.name(d, "m%05d%s" % (i, rng.choice(MEDIA_EXTENSIONS)))
        w.write(rel, c, mtime())
        originals.append((rel, c, d))
    for i in range(n_copy):
        src_rel, c, src_dir = rng.choice(originals)
        d = placer.take(avoid=src_dir)
        w.write(placer.name(d, os.path.basename(src_rel)), c, mtime())
    for i in range(n_near):  # pairs that only the full digest tells apart
        c = Content(rng.getrandbits(64), fresh_size(max(min_size, SAMPLE_LIMIT + 1)))
        d = placer.take()
        w.write(placer.name(d, "pair%03da.raw" % i), c, mtime())
        d = placer.take()
        w.write(placer.name(d, "pair%03db.raw" % i), mutated(rng, c, True), mtime())
    for i in range(n_unrel):  # same size, unrelated content
        size = fresh_size()
        for side in "ab":
            d = placer.take()
            w.write(placer.name(d, "same%03d%s.raw" % (i, side)), Content(rng.getrandbits(64), size), mtime())


def gen_trios(w, rng, prefix, groups, dir_count):
    """Groups of three identical files of 1.0-1.5 KB, each copy in its own
    directory, spread over dir_count directories beside each other."""
    dirs = [os.path.join(prefix, "d%03d" % i) for i in range(dir_count)]
    for d in dirs:
        w.mkdir(d)
    for g in range(groups):
        c = Content(rng.getrandbits(64), rng.randint(1000, 1500))
        for k, d in enumerate(rng.sample(dirs, 3)):
            w.write(os.path.join(d, "t%05d-%d.dat" % (g, k)), c,
                    BASE_MTIME + rng.randrange(0, 5 * 365 * 86400))


def gen_large(w, rng, prefix, size):
    for sub in ("a", "b"):
        w.mkdir(os.path.join(prefix, sub))
    j = lambda *p: os.path.join(prefix, *p)
    one = Content(rng.getrandbits(64), size)
    two = Content(rng.getrandbits(64), size)
    three = Content(rng.getrandbits(64), size)
    w.write(j("a", "one.img"), one, BASE_MTIME)
    w.write(j("b", "one-copy.img"), one, BASE_MTIME + 86400)
    w.write(j("a", "two.img"), two, BASE_MTIME + 2 * 86400)
    w.write(j("b", "two-copy.img"), two, BASE_MTIME + 3 * 86400)
    w.write(j("a", "three.img"), three, BASE_MTIME + 4 * 86400)
    w.write(j("b", "three-changed.img"), mutated(rng, three, True), BASE_MTIME + 5 * 86400)


# ---------------------------------------------------------------- main


def inside_repo(path):
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        top = subprocess.run(["git", "-C", here, "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        top = os.path.dirname(here)
    real = os.path.realpath(path)
    top = os.path.realpath(top)
    return real == top or real.startswith(top + os.sep)


def default_root():
    if os.environ.get("BENCHDATA"):
        return os.environ["BENCHDATA"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "twinferret-bench", "data")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dataset", choices=["small", "media", "large", "million", "trios", "tiny"])
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="multiply the file count (small, media, million, trios, tiny) or the file size (large)")
    ap.add_argument("--root", default=default_root(),
                    help="parent folder of the datasets (default $BENCHDATA or "
                         "~/.cache/twinferret-bench/data)")
    ap.add_argument("--out", help="write the tree here instead of ROOT/NAME")
    ap.add_argument("--force", action="store_true", help="replace an existing tree")
    args = ap.parse_args()

    name = args.dataset if args.scale == 1 else "%s-x%g" % (args.dataset, args.scale)
    out = os.path.abspath(args.out or os.path.join(args.root, name))
    if inside_repo(out):
        sys.exit("gen.py: refusing to write a dataset inside the repository: %s" % out)
    if os.path.lexists(out):
        if not args.force:
            sys.exit("gen.py: %s exists (use --force to replace it)" % out)
        shutil.rmtree(out)
    os.makedirs(out)
    manifest_path = out.rstrip(os.sep) + ".manifest.json"

    rng = random.Random("twinferret-bench/%s/%d/%r" % (args.dataset, args.seed, args.scale))
    w = Writer(out)
    log = lambda msg: print(msg, file=sys.stderr, flush=True)
    start = time.time()
    s = args.scale
    if args.dataset == "small":
        gen_many_small(w, rng, "", round(150_000 * s), 3000, 65536, log)
    elif args.dataset == "million":
        gen_many_small(w, rng, "", round(1_000_000 * s), 600, 4096, log)
    elif args.dataset == "media":
        gen_media(w, rng, "", round(1500 * s), 1 << 20, 16 << 20)
    elif args.dataset == "large":
        gen_large(w, rng, "", round((1 << 30) * s))
    elif args.dataset == "trios":
        gen_trios(w, rng, "", round(10_000 * s), 997)
    elif args.dataset == "tiny":
        w.mkdir("small")
        gen_many_small(w, rng, "small", round(3000 * s), 3000, 65536, None)
        w.mkdir("media")
        gen_media(w, rng, "media", max(40, round(60 * s)), SAMPLE_LIMIT - 1000, 3 << 20)
        w.mkdir("large")
        gen_large(w, rng, "large", 4 << 20)

    # Directory times last, once nothing inside them changes any more.
    for dirpath, _, _ in os.walk(out, topdown=False):
        os.utime(dirpath, ns=(BASE_MTIME * 1_000_000_000,) * 2)

    manifest = {
        "dataset": args.dataset,
        "seed": args.seed,
        "scale": args.scale,
        "path": out,
        "command": " ".join([os.path.basename(sys.argv[0])] + sys.argv[1:]),
        "regular_names": w.files,
        "inodes": w.next_inode,
        "bytes": w.bytes,
        "hard_links": w.links,
        "empty_files": w.empty,
        "symlinks": w.symlinks,
        "directories": w.dirs,
        "expected": w.expected(),
        "seconds": round(time.time() - start, 1),
    }
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    log("%s: %d names (%d inodes, %.2f GB), %d dirs, %d symlinks, expected %d groups; %.0fs; manifest %s"
        % (out, w.files, w.next_inode, w.bytes / 1e9, w.dirs, w.symlinks,
           manifest["expected"]["groups"], manifest["seconds"], manifest_path))


if __name__ == "__main__":
    main()
