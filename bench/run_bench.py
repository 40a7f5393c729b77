#!/usr/bin/env python3
"""Benchmark of quilvex on large conference-room logs, every figure side by side.

Generates logs (in order with overlapping repeats, reversed, shuffled), then
runs, in rounds that take each contender once in turn, so that the load of
the machine falls on all of them alike: `cat log > out`, the kernel's copy of
the log alone (copy_file_range, bench/kernel_copy.cpp), the in-memory C++
peer (bench/peer.cpp), quilvex into a new file and over an existing output
(cat and the peer too), both in-place modes (-B also over an existing
backup), and a durable copy of the log alone (copied, flushed to disk with
its name). Beside them the
in-place runs and the copy again with every commit made a no-op, for what
durability costs. With --million, a log of 1,000,000 messages in order and
shuffled with the default settings (QUILVEX_PAGE_K not set: the run takes
the pages its index needs). Every output is checked byte for byte
against the peer's. Prints medians, the spread, peak resident memory and the
targets. See bench/README.md.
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
import tempfile
import time

from naive_sort import HEADER

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

DEFAULT_SIZES = [100000, 200000]
QUICK_SIZES = [5000, 20000]
MILLION = 1000000
ORDERS = ["in order", "reverse", "shuffled"]
ORDER_TAG = {"in order": "I", "reverse": "R", "shuffled": "S"}

# What the default stores hold: 720 slots in each of the three stores of 2 KB
# pages of 101 entries, with the pages that the 128 KB keep beside their
# records and the sort's own; a log of 217,500 messages sorts, one of 218,000
# does not.
STORE_CAPACITY = 217000

# The figures the program is meant to reach.
TARGET_NEW_VS_PEER = 1.0      # in order near 90 MB, new file: at most the peer's time
TARGET_NEW_VS_CAT = 1.5       # ... and at most 1.5x cat (both fresh, and both over an existing output)
TARGET_INPLACE_EXTRA = 0.8    # -B and work file, each minus the new file: at most 0.8x the durable copy
TARGET_MILLION_VS_CAT = 2.0   # 1,000,000 in order: at most 2x cat
TARGET_MILLION_DISORDER = 1.3  # ... shuffled: at most 1.3x in order
TARGET_DISORDER = 1.3         # 200,000 shuffled: at most 1.3x in order
DISORDER_AT = 200000
TARGET_RSS_MB = 8.0           # every log the default stores hold

GENERATOR_VERSION = "3"

# ---------------------------------------------------------------- generator

SESSION = 200   # messages read in one session of the capture
STEP = 99       # the next session starts this many numbers later: ~2 copies each
MAX_NUMBER = 99999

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
        # A body line never looks like a header, so the logs test the sort,
        # not the rules of the cut.
        assert not HEADER.match(line) and not (line.startswith(b"- ") and b"MES(" in line)
        pool.append(line)
    return pool


def header_parts(number):
    """The header line of a message up to its copy counter, and its body seed."""
    rng = random.Random(number * 7 + 1)
    user = "********" if rng.random() < 0.05 else (
        "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3))
        + "%05d" % rng.randint(0, 99999))
    reply = max(0, number - rng.randint(1, 50)) if rng.random() < 0.4 else 0
    text = "%05d/%05d %s %-8s 9%d/%02d/%02d %02d:%02d %s (" % (
        number, reply, user, rng.choice(HANDLES), rng.randint(3, 6), rng.randint(1, 12),
        rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.choice(TITLES))
    return text.encode("cp932")


def body(number, pool):
    rng = random.Random(number)
    # A few hundred bytes to a few KB, most of them short.
    lines = min(60, 3 + int(rng.expovariate(1 / 9.0)))
    return b"".join(rng.choices(pool, k=lines))


def in_order_numbers(messages):
    """(number, copy) in log order: sessions of SESSION messages, each starting
    STEP numbers after the one before, so that neighbouring sessions overlap
    (every message about twice). A log too long for five-digit numbers that
    way starts its sessions closer together, so that it holds more copies."""
    step = STEP
    while (messages // SESSION + 1) * step + SESSION > MAX_NUMBER:
        step -= 1
    seq = []
    copies = {}
    start = 1
    while len(seq) < messages:
        for n in range(start, start + SESSION):
            if len(seq) == messages:
                break
            seq.append((n, copies.get(n, 0)))
            copies[n] = copies.get(n, 0) + 1
        start += step
    return seq


def generate(path, messages, order):
    seq = in_order_numbers(messages)
    if order == "reverse":
        seq.reverse()
    elif order == "shuffled":
        random.Random(messages).shuffle(seq)
    pool = body_pool(random.Random(42))
    made = {}
    with open(path, "wb", buffering=1 << 22) as f:
        f.write("- 雑談会議室 MES(3):なんでもおしゃべり  ＳＹＳＯＰ：ABC00001\r\n".encode("cp932"))
        for number, copy in seq:
            parts = made.get(number)
            if parts is None:
                parts = made[number] = (header_parts(number), body(number, pool))
            f.write(parts[0] + b"%d)\r\n" % (copy + 1) + parts[1])


def log_for(out, messages, order):
    """The log's file name (8.3, as DOS takes it), generated when missing."""
    name = "%s%d.LOG" % (ORDER_TAG[order], messages)
    if len(name) > 12:
        name = "%s%dK.LOG" % (ORDER_TAG[order], messages // 1000)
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
        while f.read(1 << 22):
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


def newest(pattern, executable=True):
    found = [p for p in glob.glob(os.path.join(ROOT, pattern)) if not executable or os.access(p, os.X_OK)]
    return max(found, key=os.path.getmtime) if found else None


def rm(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def leftovers(out):
    """Swap or work files a run should have deleted."""
    return sorted(n for n in os.listdir(out) if n.startswith("$") or n.upper() == "~QUILVEX.$$$")


def same(a, b):
    return filecmp.cmp(a, b, False)


# Contenders of one log, in the order of a round. Each is (kind, what the
# run reads, setup before the timing, argv, the file checked against the
# peer's output or None).
def contenders(args, log, full):
    q = [args.bin, "-S"]
    page = ["env", "QUILVEX_PAGE_K=%d" % args.page_k] if args.page_k else []
    bare = ["env", "LD_PRELOAD=" + args.no_commit]  # every commit a no-op
    c = [("cat", log, ["rm", "CAT.OUT"], ["cat", log], None),
         ("kcopy", log, ["rm", "KCOPY.OUT"], [args.kcopy, log, "KCOPY.OUT"], None),
         ("peer", log, ["rm", "PEER.OUT"], [args.peer, log, "PEER.OUT"], None),
         ("new", log, ["rm", "NEW.OUT"], page + q + [log, "NEW.OUT"], "NEW.OUT")]
    if full:
        c += [("cat over", log, [], ["cat", log], None),
              ("peer over", log, [], [args.peer, log, "PEER.OUT"], None),
              ("new over", log, [], page + q + [log, "NEW.OUT"], "NEW.OUT"),
              ("-B", "PLACE.LOG", ["fresh", "PLACE.BAK"], page + q + ["-B", "PLACE.LOG"], "PLACE.LOG"),
              ("-B over", "PLACE.LOG", ["fresh"], page + q + ["-B", "PLACE.LOG"], "PLACE.LOG"),
              ("work", "PLACE.LOG", ["fresh", "PLACE.BAK"], page + q + ["PLACE.LOG"], "PLACE.LOG"),
              ("copy", log, ["rm", "COPY.LOG"], [args.copy, log, "COPY.LOG"], None)]
        if args.durability:
            c += [("-B bare", "PLACE.LOG", ["fresh", "PLACE.BAK"], bare + q + ["-B", "PLACE.LOG"], "PLACE.LOG"),
                  ("work bare", "PLACE.LOG", ["fresh", "PLACE.BAK"], bare + q + ["PLACE.LOG"], "PLACE.LOG"),
                  ("copy bare", log, ["rm", "COPY.LOG"], bare + [args.copy, log, "COPY.LOG"], None)]
    return c


def bench_log(args, out, env, messages, order, full=True):
    name = log_for(out, messages, order)
    log = os.path.join(out, name)
    runs = contenders(args, name, full)
    times = {r[0]: [] for r in runs}
    rss = {r[0]: 0.0 for r in runs}
    problems = []
    for i in range(args.runs):
        for kind, reads, setup, argv, check in runs:
            if setup[:1] == ["rm"]:
                rm(*(os.path.join(out, n) for n in setup[1:]))
            if setup[:1] == ["fresh"]:
                rm(*(os.path.join(out, n) for n in setup[1:]))
                rm(os.path.join(out, "PLACE.LOG"))
                shutil.copyfile(log, os.path.join(out, "PLACE.LOG"))
            if kind == "-B over":
                # It must replace a backup: the one the run before left, as
                # long as the log.
                bak = os.path.join(out, "PLACE.BAK")
                if not os.path.exists(bak) or os.path.getsize(bak) != os.path.getsize(log):
                    problems.append("%s: -B over found no backup of the log's size" % name)
            warm(os.path.join(out, reads))
            stdout = os.path.join(out, "CAT.OUT") if kind.startswith("cat") else None
            wall, mb = measure(argv, out, env, stdout)
            times[kind].append(wall)
            rss[kind] = max(rss[kind], mb)
            if kind == "kcopy" and i == 0 and not same(os.path.join(out, "KCOPY.OUT"), log):
                problems.append("%s: the kernel's copy differs from the log" % name)
            if check and (i == 0 or kind.endswith("over") or kind.endswith("bare")):
                if not same(os.path.join(out, check), os.path.join(out, "PEER.OUT")):
                    problems.append("%s: %s output differs from the peer's" % (name, kind))
                if kind.startswith("-B") and not same(os.path.join(out, "PLACE.BAK"), log):
                    problems.append("%s: %s backup differs from the log" % (name, kind))
        left = leftovers(out)
        if left:
            problems.append("%s: left behind %s" % (name, ", ".join(left)))
            rm(*(os.path.join(out, n) for n in left))
    for n in ("CAT.OUT", "KCOPY.OUT", "PEER.OUT", "NEW.OUT", "PLACE.LOG", "PLACE.BAK", "COPY.LOG", "stderr.txt",
              "rss.txt"):
        rm(os.path.join(out, n))
    return {"log": name, "messages": messages, "mb": os.path.getsize(log) / 1e6, "order": order,
            "t": times, "rss": max(v for k, v in rss.items() if k.split()[0] not in ("cat", "peer", "kcopy", "copy")),
            "peer_rss": rss["peer"], "problems": problems, "page_k": args.page_k}

# ---------------------------------------------------------------- the peer's own check


def peer_self_check(args, out, env):
    """The peer against quilvex on small logs with what the generated logs
    lack: stray CRs, LF-only lines, a Ctrl-Z, lines longer than one read with
    header-like pieces, conference runs, both header layouts, a last line
    without line end. Returns the problems found."""
    h = lambda n, tag="": b"%05d/00001 ABC12345 %s\r\n" % (n, tag.encode())
    s = lambda n: b"%03d/001   ********  short\r\n" % n
    conf = "- 会議室 MES(1):見出し\r\n".encode("cp932")
    long_conf = b"- " + b"x" * 90 + b" MES(2)\r\n"
    piece = b"y" * 4223 + b"00002/00001 ABC12345 inside\r\n"
    # Cut at 81 bytes: the double-byte character at bytes 80-81 goes whole.
    wide_conf = b"- a" + "漢".encode("cp932") * 45 + b" MES(3)\r\n"
    conf_piece = b"z" * 4223 + b"- MES(4) not a header\r\n"
    ends_cr = h(6) + b"q" * (128 - len(h(6)) - 3) + b"\r\n\r"  # 128 bytes, the last a CR
    # A Ctrl-Z at a 64-byte boundary, after a line end and after a CR.
    z64 = h(6) + b"q" * (64 - len(h(6)) - 2) + b"\r\n\x1a" + h(1) + b"after\r\n"
    z64_cr = h(6) + b"q" * (64 - len(h(6)) - 3) + b"\r\n\r\x1a" + h(1) + b"after\r\n"
    logs = [
        conf + h(3) + b"c\r\n" + h(1) + b"a\r\n" + conf + h(2) + b"b\r\n",
        b"pre\r\n" + h(7, "a") + b"one\r\n" + long_conf + conf + h(7, "b") + b"two\r\n" + s(5) + b"x",
        h(2) + b"bo\rdy\r\n" + h(1) + b"lf only\n" + h(3) + b"z\r\n\x1a" + h(0) + b"after eof\r\n",
        h(4) + piece + h(1) + b"end\r\n" + conf + b"trailing\r\n",
        conf + b"plain\r\n" + conf + h(9) + h(8) + b"-" * 5000 + b"\r\n" + h(9, "late") + b"no end",
        wide_conf + h(5) + b"five\r\n" + conf_piece + h(4) + b"stray\rcr\r\n" + h(3) + b"last, no end",
        ends_cr,
        h(2) + b"two\r\n" + wide_conf + h(1) + b"one\r\n\x1aafter",
        z64, z64_cr, h(3) + b"x\r\n" + h(2) + b"y\r\n\x1a",
    ]
    assert len(ends_cr) == 128 and z64.index(b"\x1a") == 64 and z64_cr.index(b"\x1a") == 64
    problems = []
    for i, data in enumerate(logs):
        with open(os.path.join(out, "CHECK.LOG"), "wb") as f:
            f.write(data)
        rm(os.path.join(out, "CHECK.OUT"), os.path.join(out, "CHECKP.OUT"))
        # Text after a Ctrl-Z is told on the console whatever -S says.
        subprocess.run([args.bin, "-S", "CHECK.LOG", "CHECK.OUT"], cwd=out, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([args.peer, "CHECK.LOG", "CHECKP.OUT"], cwd=out, check=True)
        if not same(os.path.join(out, "CHECK.OUT"), os.path.join(out, "CHECKP.OUT")):
            problems.append("peer self-check: log %d differs from quilvex" % i)
    rm(*(os.path.join(out, n) for n in ("CHECK.LOG", "CHECK.OUT", "CHECKP.OUT")))
    return problems

# ---------------------------------------------------------------- report


def med(r, kind):
    return statistics.median(r["t"][kind])


def spread(r, kind):
    v = r["t"][kind]
    return "%.3f-%.3f" % (min(v), max(v))


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def paired(r, a, b):
    """The median over the rounds of a's time over b's in the same round:
    the two ran one just after the other, so that a change of the machine's
    load between rounds falls on both."""
    return statistics.median(ratio(x, y) for x, y in zip(r["t"][a], r["t"][b]))


def paired_extra(r, mode, new, copy):
    """The median over the rounds of (mode - new) / copy, all three from one round."""
    return statistics.median(ratio(m - n, c) for m, n, c in zip(r["t"][mode], r["t"][new], r["t"][copy]))


def pages_of(r):
    """The page size a row ran with: the one set, 2 KB where that holds the
    index, else what the run takes by itself ("auto")."""
    if r["page_k"]:
        return "%d KB pages" % r["page_k"]
    return "2 KB pages" if r["messages"] <= STORE_CAPACITY else "default settings"


def print_table(rows):
    # The floors first: cat, the kernel's copy, the durable copy.
    kinds = ["cat", "kcopy", "copy", "peer", "new", "cat over", "peer over", "new over", "-B", "-B over",
             "work"]
    head = ["log", "MB", "pages"] + [k + " s" for k in kinds] + ["q/peer", "q/cat", "q/kcopy", "RSS MB",
                                                                 "peer MB"]
    lines = [head]
    for r in rows:
        cells = [r["log"], "%.0f" % r["mb"],
                 "%dK" % r["page_k"] if r["page_k"] else ("2K" if r["messages"] <= STORE_CAPACITY else "auto")]
        for k in kinds:
            cells.append("%.3f" % med(r, k) if k in r["t"] else "-")
        cells += ["%.2f" % ratio(med(r, "new"), med(r, k)) for k in ("peer", "cat", "kcopy")]
        cells += ["%.1f" % r["rss"], "%.0f" % r["peer_rss"]]
        lines.append(cells)
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for l in lines:
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(l, widths))))
    print("\nspread (fastest-slowest of the runs), seconds:")
    for r in rows:
        print("  %-12s " % r["log"] + "  ".join("%s %s" % (k, spread(r, k)) for k in kinds if k in r["t"]))
    bare = [r for r in rows if "-B bare" in r["t"]]
    if bare:
        print("\nwhat the commits cost (the same runs with every commit a no-op: \"bare\"), seconds:")
        kinds = ["-B", "-B bare", "work", "work bare", "copy", "copy bare"]
        lines = [["log"] + [k + " s" for k in kinds] + ["-B commits", "work commits", "copy commits"]]
        for r in bare:
            cells = [r["log"]] + ["%.3f" % med(r, k) for k in kinds]
            for k in ("-B", "work", "copy"):
                d = med(r, k) - med(r, k + " bare")
                cells.append("%.3f (%.0f%%)" % (d, 100 * ratio(d, med(r, k))))
            lines.append(cells)
        widths = [max(len(l[i]) for l in lines) for i in range(len(lines[0]))]
        for l in lines:
            print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(l, widths))))
        print("spread:")
        for r in bare:
            print("  %-12s " % r["log"] + "  ".join("%s %s" % (k, spread(r, k)) for k in kinds))


def check_targets(rows):
    """Prints each target with its figure, ok or MISS, and the floors beside
    it; True when every target measured holds."""
    verdicts = []

    def add(ok, text):
        verdicts.append(ok)
        print("  %-4s %s" % ("ok" if ok else "MISS", text))

    print("\ntargets:")
    default = [r for r in rows if not r["page_k"]]
    near90 = [r for r in default if r["order"] == "in order" and 60 <= r["mb"] <= 120]
    if near90:
        r = min(near90, key=lambda r: abs(r["mb"] - 90))
        for new, peer, cat, what in (("new", "peer", "cat", "new file"),
                                     ("new over", "peer over", "cat over", "over an existing output")):
            if new not in r["t"]:
                continue
            x, y = paired(r, new, peer), paired(r, new, cat)
            add(x <= TARGET_NEW_VS_PEER, "1. %s (%.0f MB, in order), %s: %.2fx the peer (at most %.1fx; ratio"
                " of the medians %.2fx)" % (r["log"], r["mb"], what, x, TARGET_NEW_VS_PEER,
                                            ratio(med(r, new), med(r, peer))))
            add(y <= TARGET_NEW_VS_CAT, "1. %s, %s: %.2fx cat (at most %.1fx; ratio of the medians %.2fx; the"
                " kernel's copy alone %.2fx cat)" % (r["log"], what, y, TARGET_NEW_VS_CAT,
                                                     ratio(med(r, new), med(r, cat)), paired(r, "kcopy", "cat")))
    else:
        print("  n/a  1. no in-order log near 90 MB (run with --sizes 100000)")
    for r in default:
        if "copy" not in r["t"]:
            continue
        # Over an existing backup against the new file over an existing output.
        for mode, new in (("-B", "new"), ("work", "new"), ("-B over", "new over")):
            extra = med(r, mode) - med(r, new)
            x = paired_extra(r, mode, new, "copy")
            add(x <= TARGET_INPLACE_EXTRA, "2. %s: %s %.3f s over %s, %.2fx the durable copy (%.3f s; at most"
                " %.1fx; from the medians %.2fx)" % (r["log"], mode, extra, new, x, med(r, "copy"),
                                                   TARGET_INPLACE_EXTRA, ratio(extra, med(r, "copy"))))
    million = {r["order"]: r for r in rows if r["messages"] == MILLION}
    if million:
        if "in order" in million:
            r = million["in order"]
            x = paired(r, "new", "cat")
            add(x <= TARGET_MILLION_VS_CAT, "3. %s (%s, in order): %.2fx cat (at most %.1fx; ratio of"
                " the medians %.2fx; the kernel's copy alone %.2fx cat)"
                % (r["log"], pages_of(r), x, TARGET_MILLION_VS_CAT, ratio(med(r, "new"), med(r, "cat")),
                   paired(r, "kcopy", "cat")))
        if "in order" in million and "shuffled" in million:
            x = ratio(med(million["shuffled"], "new"), med(million["in order"], "new"))
            add(x <= TARGET_MILLION_DISORDER, "3. %s (shuffled): %.2fx in order (at most %.1fx)"
                % (million["shuffled"]["log"], x, TARGET_MILLION_DISORDER))
    else:
        print("  n/a  3. no 1,000,000-message logs (run with --million)")
    base = {r["messages"]: r for r in default if r["order"] == "in order"}
    shown = False
    for r in default:
        if r["order"] != "in order" and r["messages"] in base:
            x = ratio(med(r, "new"), med(base[r["messages"]], "new"))
            if r["messages"] == DISORDER_AT and r["order"] == "shuffled":
                shown = True
                add(x <= TARGET_DISORDER, "4. %s (shuffled): %.2fx in order (at most %.1fx)"
                    % (r["log"], x, TARGET_DISORDER))
            else:
                print("       %s (%s): %.2fx in order" % (r["log"], r["order"], x))
    if not shown:
        print("  n/a  4. no shuffled and in-order logs of %d messages" % DISORDER_AT)
    for r in rows:
        if not r["page_k"] and r["messages"] <= STORE_CAPACITY:
            add(r["rss"] <= TARGET_RSS_MB, "5. %s: peak RSS %.1f MB (at most %.0f MB)"
                % (r["log"], r["rss"], TARGET_RSS_MB))
        else:
            print("       %s (%s): peak RSS %.1f MB" % (r["log"], pages_of(r), r["rss"]))
    return all(verdicts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    ap.add_argument("--sizes", help="message counts, comma-separated (default %s)"
                    % ",".join(map(str, DEFAULT_SIZES)))
    ap.add_argument("--orders", default=",".join(ORDERS),
                    help="which of: in order, reverse, shuffled (comma-separated)")
    ap.add_argument("--runs", type=int, help="rounds, the median taken (default 7)")
    ap.add_argument("--quick", action="store_true",
                    help="small logs (%s messages), three rounds" % ",".join(map(str, QUICK_SIZES)))
    ap.add_argument("--million", action="store_true",
                    help="also 1,000,000 messages in order and shuffled, with the default settings (about"
                         " 1 GB each, made in a temporary directory and deleted after)")
    ap.add_argument("--million-page-k", type=int, default=0,
                    help="QUILVEX_PAGE_K for the million logs (default 0: not set, the default settings)")
    ap.add_argument("--big-dir", default=tempfile.gettempdir(), help="where the million logs are made")
    ap.add_argument("--bin", help="the quilvex binary (default: newest build*/quilvex)")
    ap.add_argument("--peer", help="the peer binary (default: newest build*/bench/quilvex_peer)")
    ap.add_argument("--copy", help="the durable copy (default: newest build*/bench/quilvex_durable_copy)")
    ap.add_argument("--kcopy", help="the kernel's copy (default: newest build*/bench/quilvex_kernel_copy)")
    ap.add_argument("--no-commit", help="the library that makes commits no-ops (default: newest"
                                        " build*/bench/quilvex_no_commit.so)")
    ap.add_argument("--no-durability", dest="durability", action="store_false",
                    help="leave out the runs with every commit a no-op")
    ap.add_argument("--out", default=os.path.join(HERE, "out"), help="work directory for the logs")
    args = ap.parse_args()

    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else (
        QUICK_SIZES if args.quick else DEFAULT_SIZES)
    if args.runs is None:
        args.runs = 3 if args.quick else 7
    orders = [o.strip() for o in args.orders.split(",")]
    for o in orders:
        if o not in ORDERS:
            sys.exit("unknown order %r" % o)
    args.bin = os.path.abspath(args.bin) if args.bin else newest("build*/quilvex")
    args.peer = os.path.abspath(args.peer) if args.peer else newest("build*/bench/quilvex_peer")
    args.copy = os.path.abspath(args.copy) if args.copy else newest("build*/bench/quilvex_durable_copy")
    args.kcopy = os.path.abspath(args.kcopy) if args.kcopy else newest("build*/bench/quilvex_kernel_copy")
    args.no_commit = os.path.abspath(args.no_commit) if args.no_commit else newest(
        "build*/bench/quilvex_no_commit.so", executable=False)
    if not args.bin or not args.peer or not args.copy or not args.kcopy or (args.durability and not args.no_commit):
        sys.exit("no quilvex, quilvex_peer, quilvex_durable_copy, quilvex_kernel_copy or quilvex_no_commit.so"
                 " under %s/build*/;"
                 " build them (bench/README.md)" % ROOT)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    # DOS paths hold at most 79 characters: C:, the directory, an 8.3 name.
    if len(out) > 60:
        sys.exit("work directory path too long for DOS paths: %s (use --out)" % out)

    env = dict(os.environ)
    env.update({"LC_ALL": "C", "QUILVEX_CHARSET": "CP932"})
    for name in ("VMTMP", "QUILVEX_PAGE_K", "QUILVEX_EMS", "QUILVEX_XMS", "QUILVEX_CONVMEM"):
        env.pop(name, None)  # the default stores, the swap file beside the logs
    print("quilvex: %s\npeer: %s\ncopy: %s\nkernel copy: %s\nrounds per figure: %d (median; each round runs every contender"
          " once)" % (args.bin, args.peer, args.copy, args.kcopy, args.runs))
    print("peak RSS through %s; /bin/true shows %.1f MB\n" % (
        "GNU time" if GNU_TIME else "a bare Python child", rss_floor(out, env)), flush=True)
    problems = peer_self_check(args, out, env)

    rows = []
    args.page_k = 0
    for messages in sizes:
        for order in orders:
            rows.append(bench_log(args, out, env, messages, order))
            r = rows[-1]
            print("  %s  new %.3f s  peer %.3f s  cat %.3f s  RSS %.1f MB" % (
                r["log"], med(r, "new"), med(r, "peer"), med(r, "cat"), r["rss"]), flush=True)
    if args.million:
        free = shutil.disk_usage(args.big_dir).free
        if free < 6e9:
            sys.exit("%s has %.1f GB free; the million logs need about 6 GB" % (args.big_dir, free / 1e9))
        big = tempfile.mkdtemp(prefix="qvbench-", dir=os.path.abspath(args.big_dir))
        if len(big) > 60:
            sys.exit("temporary directory path too long for DOS paths: %s (use --big-dir)" % big)
        try:
            args.page_k = args.million_page_k
            for order in ("in order", "shuffled"):
                rows.append(bench_log(args, big, env, MILLION, order, full=False))
                r = rows[-1]
                print("  %s (%s)  new %.3f s  peer %.3f s  cat %.3f s  RSS %.1f MB" % (
                    r["log"], pages_of(r), med(r, "new"), med(r, "peer"), med(r, "cat"), r["rss"]),
                    flush=True)
                for n in os.listdir(big):
                    if n.endswith(".LOG") or n.endswith(".ok"):
                        os.remove(os.path.join(big, n))
        finally:
            shutil.rmtree(big, ignore_errors=True)
    print()
    print_table(rows)
    met = check_targets(rows)
    problems += [p for r in rows for p in r["problems"]]
    print("\noutput check: " + ("quilvex's output equals the peer's in every mode"
                                if not problems else "FAILED"))
    for p in problems:
        print("  " + p)
    sys.exit(1 if problems else (0 if met else 2))


if __name__ == "__main__":
    main()
