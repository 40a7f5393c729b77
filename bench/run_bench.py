#!/usr/bin/env python3
"""Benchmark of quilvex on large conference-room logs.

Generates logs into bench/out/ (in order with overlapping repeats, reversed,
shuffled), runs quilvex on each in its three modes (new output file, in place
with -B, in place with a work file) next to `cat log > out` and bench/naive_sort.py,
checks that quilvex writes exactly what the naive script writes, and prints
median wall times, ratios and peak resident memory. See bench/README.md.
"""
import argparse
import filecmp
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from naive_sort import HEADER

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NAIVE = os.path.join(HERE, "naive_sort.py")

DEFAULT_SIZES = [10000, 50000, 100000, 200000]
QUICK_SIZES = [5000, 20000]
ORDERS = ["in order", "reverse", "shuffled"]
ORDER_TAG = {"in order": "I", "reverse": "R", "shuffled": "S"}

# What the swap stores and the memory ceiling hold: 720 slots in each of the
# three stores plus 128 KB in memory, 101 entries of 20 bytes to a 2 KB page.
STORE_CAPACITY = (3 * 720 + 64) * 101

# The figures the program is meant to reach.
TARGET_NEW_VS_CAT = 6.0         # 90 MB in order, new file: at most 6x cat
TARGET_PYTHON_VS_NEW = 10.0     # ... and at least 10x faster than the script
TARGET_INPLACE_VS_NEW = 1.6     # either in-place mode against the new file
TARGET_DISORDER_VS_ORDER = 3.0  # 100,000 reversed or shuffled against in order
TARGET_RSS_MB = 12.0            # every log the stores can hold

GENERATOR_VERSION = "3"

# ---------------------------------------------------------------- generator

SESSION = 200   # messages read in one session of the capture
STEP = 99       # the next session starts this many numbers later: ~2 copies each

HANDLES = ["ﾀﾛｳ", "はなこ", "ｹﾝｼﾞ", "ゆうこ", "Mike", "ﾐﾂﾙ", "さぶろう", "ﾏﾘ"]
TITLES = ["Re:ﾓﾃﾞﾑの設定", "今日の話題", "Re:Re:パソ通の夜", "ＣＤ－ＲＯＭについて",
          "初めまして", "Re:会議室の使い方", "ＭＳ－ＤＯＳ　５．０", "雑談"]
WORDS = ["ｺﾝﾆﾁﾊ", "こんにちは", "です。", "ますが、", "パソコン", "通信", "ﾓﾃﾞﾑ",
         "9600bps", "ＭＳ－ＤＯＳ", "EMS", "XMS", "ログ", "ソート", "会議室", "の",
         "を", "に", "は", "ﾃﾞｽ", "ありがとう", "ございました。", "(^_^)", "ＦＡＸ",
         "日本語", "表示", "漢字", "カナ", "ﾊﾝｶｸ", "メモリ", "ﾃﾞｨｽｸ", "、", "。"]


def body_pool(rng, count=2000):
    """Body lines as they come in logs: prose, quotes, signatures, blank lines."""
    pool = []
    for _ in range(count):
        kind = rng.random()
        if kind < 0.06:
            text = ""
        elif kind < 0.16:
            text = "> " + "".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
        elif kind < 0.19:
            text = "-" * rng.randint(10, 60)
        elif kind < 0.22:
            text = "  " + rng.choice(HANDLES) + " (" + rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") * 3 + ")"
        else:
            text = "".join(rng.choice(WORDS) for _ in range(rng.randint(6, 24)))
        line = text.encode("cp932") + b"\r\n"
        # A body line never looks like a header, so both programs cut alike.
        assert not HEADER.match(line) and not (line.startswith(b"- ") and b"MES(" in line)
        pool.append(line)
    return pool


def header_line(number, copy):
    rng = random.Random(number * 7 + 1)
    user = "********" if rng.random() < 0.05 else (
        "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3))
        + "%05d" % rng.randint(0, 99999))
    reply = max(0, number - rng.randint(1, 50)) if rng.random() < 0.4 else 0
    text = "%05d/%05d %s %-8s 9%d/%02d/%02d %02d:%02d %s (%d)" % (
        number, reply, user, rng.choice(HANDLES), rng.randint(3, 6), rng.randint(1, 12),
        rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.choice(TITLES),
        copy + 1)
    return text.encode("cp932") + b"\r\n"


def body(number, pool):
    rng = random.Random(number)
    # A few hundred bytes to a few KB, most of them short.
    lines = min(60, 3 + int(rng.expovariate(1 / 9.0)))
    return b"".join(rng.choices(pool, k=lines))


def in_order_numbers(messages):
    """(number, copy) in log order: sessions of SESSION messages, each starting
    STEP numbers after the one before, so that neighbouring sessions overlap."""
    seq = []
    copies = {}
    start = 1
    while len(seq) < messages:
        for n in range(start, start + SESSION):
            if len(seq) == messages:
                break
            seq.append((n, copies.get(n, 0)))
            copies[n] = copies.get(n, 0) + 1
        start += STEP
    if seq[-1][0] > 99999:
        sys.exit("%d messages need numbers beyond five digits" % messages)
    return seq


def generate(path, messages, order):
    seq = in_order_numbers(messages)
    if order == "reverse":
        seq.reverse()
    elif order == "shuffled":
        random.Random(messages).shuffle(seq)
    pool = body_pool(random.Random(42))
    bodies = {}
    with open(path, "wb", buffering=1 << 20) as f:
        f.write("- 雑談会議室 MES(3):なんでもおしゃべり  ＳＹＳＯＰ：ABC00001\r\n".encode("cp932"))
        for number, copy in seq:
            if number not in bodies:
                bodies[number] = body(number, pool)
            f.write(header_line(number, copy))
            f.write(bodies[number])


def log_for(out, messages, order):
    """The log's file name (8.3, as DOS takes it), generated when missing."""
    name = "%s%d.LOG" % (ORDER_TAG[order], messages)
    path = os.path.join(out, name)
    stamp = path + ".ok"
    want = "%s %d %s\n" % (GENERATOR_VERSION, messages, order)
    if not (os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == want):
        print("generating %s (%d messages, %s)" % (name, messages, order), flush=True)
        generate(path, messages, order)
        with open(stamp, "w") as f:
            f.write(want)
    return name

# ---------------------------------------------------------------- measuring


# A forked child starts with its parent's resident pages and the kernel counts
# them in the child's peak, so each run is started through a small process of
# its own: GNU time when it is there, else a bare Python that forks, execs and
# reads the child's rusage (its own size then sets a floor; see rss_floor).
SPAWN = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write("%d\\n" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def gnu_time():
    try:
        r = subprocess.run(["/usr/bin/time", "--version"], capture_output=True, text=True)
        return "/usr/bin/time" if "GNU" in r.stdout + r.stderr else None
    except OSError:
        return None


GNU_TIME = gnu_time()


def wrapped(argv, rss_file):
    if GNU_TIME:
        return [GNU_TIME, "-f", "%M", "-o", rss_file] + argv
    return [sys.executable, "-S", "-I", "-c", SPAWN, rss_file] + argv


def warm(path):
    """Reads the file once, so that its pages are in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def measure(argv, cwd, env, stdout_path=None):
    """Runs argv as a fresh child; returns (wall seconds, peak RSS MB)."""
    rss_file = os.path.join(cwd, "rss.txt")
    # What earlier runs wrote is put on disk first, so that no run pays for
    # the write-back of another's output.
    os.sync()
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    err = open(os.path.join(cwd, "stderr.txt"), "wb")
    try:
        t0 = time.perf_counter()
        status = subprocess.run(wrapped(argv, rss_file), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err).returncode
        wall = time.perf_counter() - t0
    finally:
        if stdout_path:
            out.close()
        err.close()
    if status != 0:
        with open(os.path.join(cwd, "stderr.txt"), "rb") as f:
            sys.exit("%s failed with status %d: %s" % (
                " ".join(argv), status, f.read().decode("utf-8", "replace")))
    with open(rss_file) as f:
        kb = int(f.read().split()[-1])
    return wall, kb / 1024.0


def rss_floor(out, env):
    """Peak RSS reported for /bin/true: what the measuring itself adds."""
    return measure(["true"], out, env)[1]


def find_binary():
    found = [p for p in glob.glob(os.path.join(ROOT, "build*", "quilvex")) if os.access(p, os.X_OK)]
    if not found:
        sys.exit("no quilvex binary under %s/build*/; give one with --bin" % ROOT)
    return max(found, key=os.path.getmtime)


def leftovers(out):
    """Swap or work files a run should have deleted."""
    names = os.listdir(out)
    return sorted(n for n in names if n.startswith("$") or n.upper() == "~QUILVEX.$$$")


def bench_log(args, out, env, messages, order):
    name = log_for(out, messages, order)
    log = os.path.join(out, name)
    size_mb = os.path.getsize(log) / 1e6
    q = [args.bin, "-S"]
    times = {k: [] for k in ("cat", "python", "new", "backup", "work")}
    rss = {k: 0.0 for k in times}
    problems = []

    def run(kind, argv, stdout_path=None, fresh=None, reads=None):
        # "Into a new file": the output of the run before is gone first.
        if fresh and os.path.exists(os.path.join(out, fresh)):
            os.remove(os.path.join(out, fresh))
        # The file the run reads is in the page cache when it starts, as the
        # figures say: the host may have dropped some of its pages since.
        warm(os.path.join(out, reads or name))
        wall, mb = measure(argv, out, env, stdout_path)
        times[kind].append(wall)
        rss[kind] = max(rss[kind], mb)

    def fresh_copy():
        for n in ("PLACE.LOG", "PLACE.BAK"):
            if os.path.exists(os.path.join(out, n)):
                os.remove(os.path.join(out, n))
        shutil.copyfile(log, os.path.join(out, "PLACE.LOG"))

    for i in range(args.runs):
        run("cat", ["cat", name], os.path.join(out, "CAT.OUT"), fresh="CAT.OUT")
        run("python", [sys.executable, NAIVE, name, "PY.OUT"], fresh="PY.OUT")
        run("new", q + [name, "NEW.OUT"], fresh="NEW.OUT")
        if i == 0 and not filecmp.cmp(os.path.join(out, "NEW.OUT"), os.path.join(out, "PY.OUT"), False):
            problems.append("%s: new file differs from naive_sort.py" % name)
        fresh_copy()
        run("backup", q + ["-B", "PLACE.LOG"], reads="PLACE.LOG")
        if i == 0:
            if not filecmp.cmp(os.path.join(out, "PLACE.LOG"), os.path.join(out, "PY.OUT"), False):
                problems.append("%s: -B result differs from naive_sort.py" % name)
            if not filecmp.cmp(os.path.join(out, "PLACE.BAK"), log, False):
                problems.append("%s: the backup differs from the log" % name)
        fresh_copy()
        run("work", q + ["PLACE.LOG"], reads="PLACE.LOG")
        if i == 0 and not filecmp.cmp(os.path.join(out, "PLACE.LOG"), os.path.join(out, "PY.OUT"), False):
            problems.append("%s: in-place result differs from naive_sort.py" % name)
        left = leftovers(out)
        if left:
            problems.append("%s: left behind %s" % (name, ", ".join(left)))
            for n in left:
                os.remove(os.path.join(out, n))
    for n in ("CAT.OUT", "PY.OUT", "NEW.OUT", "PLACE.LOG", "PLACE.BAK", "stderr.txt", "rss.txt"):
        if os.path.exists(os.path.join(out, n)):
            os.remove(os.path.join(out, n))
    med = {k: statistics.median(v) for k, v in times.items()}
    return {"log": name, "messages": messages, "mb": size_mb, "order": order, "t": med,
            "rss": max(rss["new"], rss["backup"], rss["work"]), "py_rss": rss["python"],
            "problems": problems}

# ---------------------------------------------------------------- report


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def print_table(rows):
    head = ("log", "messages", "MB", "order", "cat s", "python s", "quilvex new s", "-B s",
            "work s", "q/cat", "py/q", "inpl/new", "vs order", "RSS MB", "py RSS MB")
    in_order = {r["messages"]: r["t"]["new"] for r in rows if r["order"] == "in order"}
    lines = [head]
    for r in rows:
        t = r["t"]
        base = in_order.get(r["messages"])
        lines.append((
            r["log"], "%d" % r["messages"], "%.1f" % r["mb"], r["order"],
            "%.3f" % t["cat"], "%.2f" % t["python"], "%.3f" % t["new"],
            "%.3f" % t["backup"], "%.3f" % t["work"],
            "%.1f" % ratio(t["new"], t["cat"]), "%.1f" % ratio(t["python"], t["new"]),
            "%.2f" % ratio(max(t["backup"], t["work"]), t["new"]),
            "-" if r["order"] == "in order" or base is None else "%.2f" % ratio(t["new"], base),
            "%.1f" % r["rss"], "%.0f" % r["py_rss"]))
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for l in lines:
        print("  ".join(c.rjust(w) if i not in (0, 3) else c.ljust(w)
                        for i, (c, w) in enumerate(zip(l, widths))))


def check_targets(rows):
    """Each target: its row(s), the figure, whether it holds."""
    verdicts = []

    def add(ok, text):
        verdicts.append(ok)
        print("  %-4s %s" % ("ok" if ok else "MISS", text))

    print("\ntargets:")
    near90 = [r for r in rows if r["order"] == "in order" and 60 <= r["mb"] <= 120]
    if near90:
        r = min(near90, key=lambda r: abs(r["mb"] - 90))
        t = r["t"]
        add(ratio(t["new"], t["cat"]) <= TARGET_NEW_VS_CAT,
            "%s (%.0f MB, in order): new file %.1fx cat (at most %.0fx)"
            % (r["log"], r["mb"], ratio(t["new"], t["cat"]), TARGET_NEW_VS_CAT))
        add(ratio(t["python"], t["new"]) >= TARGET_PYTHON_VS_NEW,
            "%s: naive_sort.py %.1fx the new-file run (at least %.0fx)"
            % (r["log"], ratio(t["python"], t["new"]), TARGET_PYTHON_VS_NEW))
    else:
        print("  n/a  no in-order log near 90 MB (run with --sizes 100000)")
    for r in rows:
        t = r["t"]
        worst = max(t["backup"], t["work"])
        add(ratio(worst, t["new"]) <= TARGET_INPLACE_VS_NEW,
            "%s: in place %.2fx new file (at most %.1fx)"
            % (r["log"], ratio(worst, t["new"]), TARGET_INPLACE_VS_NEW))
    base = {r["messages"]: r for r in rows if r["order"] == "in order"}
    tested = False
    for r in rows:
        if r["messages"] == 100000 and r["order"] != "in order" and 100000 in base:
            tested = True
            x = ratio(r["t"]["new"], base[100000]["t"]["new"])
            add(x <= TARGET_DISORDER_VS_ORDER, "%s (%s): %.2fx in order (at most %.0fx)"
                % (r["log"], r["order"], x, TARGET_DISORDER_VS_ORDER))
    if not tested:
        print("  n/a  no 100,000-message logs (run with --sizes 100000)")
    for r in rows:
        if r["messages"] <= STORE_CAPACITY:
            add(r["rss"] <= TARGET_RSS_MB, "%s: peak RSS %.1f MB (at most %.0f MB)"
                % (r["log"], r["rss"], TARGET_RSS_MB))
    return all(verdicts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("--sizes", help="message counts, comma-separated (default %s)"
                    % ",".join(map(str, DEFAULT_SIZES)))
    ap.add_argument("--orders", default=",".join(ORDERS),
                    help="which of: in order, reverse, shuffled (comma-separated)")
    ap.add_argument("--runs", type=int, help="runs per measurement, median taken (default 3)")
    ap.add_argument("--quick", action="store_true",
                    help="small logs (%s messages) and one run" % ",".join(map(str, QUICK_SIZES)))
    ap.add_argument("--bin", help="the quilvex binary (default: newest build*/quilvex)")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="work directory for the logs")
    args = ap.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (
        QUICK_SIZES if args.quick else DEFAULT_SIZES)
    if args.runs is None:
        args.runs = 1 if args.quick else 3
    orders = [o.strip() for o in args.orders.split(",")]
    for o in orders:
        if o not in ORDERS:
            sys.exit("unknown order %r" % o)
    args.bin = os.path.abspath(args.bin) if args.bin else find_binary()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    # DOS paths hold at most 79 characters: C:, the directory, an 8.3 name.
    if len(out) > 60:
        sys.exit("work directory path too long for DOS paths: %s (use --out)" % out)

    env = dict(os.environ)
    env.update({"LC_ALL": "C", "QUILVEX_CHARSET": "CP932"})
    env.pop("VMTMP", None)  # the swap file goes beside the logs
    print("quilvex: %s\nruns per figure: %d (median)" % (args.bin, args.runs))
    print("peak RSS through %s; /bin/true shows %.1f MB\n" % (
        "GNU time" if GNU_TIME else "a bare Python child", rss_floor(out, env)), flush=True)

    rows = []
    for messages in sizes:
        for order in orders:
            rows.append(bench_log(args, out, env, messages, order))
            r = rows[-1]
            print("  %s  new %.3f s  -B %.3f s  work %.3f s  RSS %.1f MB" % (
                r["log"], r["t"]["new"], r["t"]["backup"], r["t"]["work"], r["rss"]), flush=True)
    print()
    print_table(rows)
    met = check_targets(rows)
    problems = [p for r in rows for p in r["problems"]]
    print("\noutput check: " + ("quilvex's output equals naive_sort.py's in every mode"
                                if not problems else "FAILED"))
    for p in problems:
        print("  " + p)
    sys.exit(1 if problems else (0 if met else 2))


if __name__ == "__main__":
    main()
