#!/usr/bin/env python3
"""Writes sample.log, a small conference-room log in Shift-JIS with CR LF
line ends, and sample.sorted.log, the log that QUILVEX makes of it.

The expected output is listed by hand below (EXPECTED), line by line, from
the rules of the log: a message runs from its header line to the next
header line, or to the conference-header lines standing right before it;
the last message runs to the end of the file; lines before the first header
belong to no message; of a repeated number the copy latest in the log is
kept; the output starts with the last conference header that directly led
into a message.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# 80 bytes and its line end: the longest conference-header line that is held whole.
LONG_CONFERENCE = "- 雑談会議室 MES(21) Re: weekly meeting notes, plans for the offline party!!!!!!"

LINES = [
    "ＢＢＳ会議室ログ　保存版",                                              # 0 before any header: dropped
    "",                                                                      # 1 dropped
    "- 雑談会議室 MES(3)",                                                   # 2 conference run before #3: dropped
    "003/010   ABC12345 佐藤　花子      93/05/12 21:03  ３番目の発言",        # 3 #3, first copy
    "こんばんは。３番目です。",                                              # 4
    "",                                                                      # 5
    "001/010   XYZ00001 鈴木　一郎      93/05/10 20:00  最初の発言",          # 6 #1, first copy
    "一番乗りです。表示とソフトのテスト。",                                  # 7 (表 and ソ end in 0x5C)
    "",                                                                      # 8
    "- 雑談会議室 MES(5)",                                                   # 9 run before #5: dropped
    "00005/00010 ********  93/05/13 22:10  パスワード未登録の方",            # 10 #5, long layout, guest code
    "ゲストです。",                                                          # 11
    "- 雑談会議室 MES(9) への返信",                                          # 12 followed by a plain line: stays in #5
    "引用終わり。",                                                          # 13
    "003/010   ABC12345 佐藤　花子      93/05/12 21:30  ３番目の発言（訂正）",  # 14 #3, latest copy
    "訂正版です。",                                                          # 15
    "",                                                                      # 16
    "00002/00010 def54321 高橋　次郎 93/05/11 08:15  二番目",                # 17 #2, lower-case letters
    "おはようございます。",                                                  # 18
    "12/345 ABC12345 ではありません",                                        # 19 not a header
    "００４/０１０   ABC12345 全角数字も違います",                           # 20 not a header
    "00012/00020 GHI00012 伊藤　四郎 93/05/14 23:00  見出しだけ",            # 21 #12: its header line alone
    "010/020   JKL00010 渡辺　三郎      93/05/14 23:59  十番目",              # 22 #10
    "ソートされるはずです。",                                                # 23
    "- 雑談会議室 MES(20)",                                                  # 24 run before #1: dropped
    LONG_CONFERENCE,                                                         # 25 the output's conference header
    "00001/00020 XYZ00001 鈴木　一郎 93/05/15 10:00  最初の発言（再送）",     # 26 #1, latest copy, last in the log
    "再送します。",                                                          # 27
    "",                                                                      # 28 trailing lines: part of the last message
    "以上",                                                                  # 29
]

# Message order 1, 2, 3, 5, 10, 12, each from its latest copy.
EXPECTED = [
    26, 27, 28, 29,      # #1 (from line 26 to the end of the file)
    17, 18, 19, 20,      # #2 (up to #12's header)
    14, 15, 16,          # #3 (up to #2's header)
    10, 11, 12, 13,      # #5 (up to the later #3's header)
    22, 23,              # #10 (up to the conference run before #1)
    21,                  # #12
]


def encode(line):
    return line.encode("cp932") + b"\r\n"


def main():
    log = b"".join(encode(line) for line in LINES)
    assert len(LONG_CONFERENCE.encode("cp932")) == 80
    sorted_log = encode(LONG_CONFERENCE) + b"".join(encode(LINES[i]) for i in EXPECTED)
    with open(os.path.join(HERE, "sample.log"), "wb") as f:
        f.write(log)
    with open(os.path.join(HERE, "sample.sorted.log"), "wb") as f:
        f.write(sorted_log)


if __name__ == "__main__":
    main()
