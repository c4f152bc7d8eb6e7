# Shared by the benchmark scripts (sourced, not run).

# Stops the benchmark unless /tmp has at least $1 MiB free.
require_tmp_mib() {
  local need_mib=$1 avail_mib
  avail_mib=$(df -Pm /tmp | awk 'NR==2 {print $4}')
  if [ "$avail_mib" -lt "$need_mib" ]; then
    echo "only ${avail_mib} MiB free under /tmp, ${need_mib} MiB wanted; scale down with the second argument" >&2
    exit 1
  fi
}

# Writes a game-like tree of about $2 MiB in $3 files under $1, 100 files a folder: half
# incompressible random data, half compressible text, sizes spread around the mean. The same
# arguments give the same names and sizes.
make_game_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, mib, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
per = mib * 1024 * 1024 // count
words = [b"orrin", b"vale", b"texture", b"level", b"shader", b"sound", b"mesh", b"quest", b"0.5", b"42"]
for i in range(count):
    d = os.path.join(root, "data%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    size = max(1, int(per * rng.uniform(0.2, 1.8)))
    if i % 2:
        data = os.urandom(size)
    else:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        data = (line * (size // len(line) + 1))[:size]
    with open(os.path.join(d, "f%05d.bin" % i), "wb") as f:
        f.write(data)
PY
}
