#!/usr/bin/env python3
"""Writes data/vynerr.msg: each numbered message at the byte offset the
program seeks to (indexs in src/errmsg.cpp), LF line ends, blank-line padding
between messages.  Run from anywhere: python3 tools/mkvynerr.py"""

import os
import sys

OFFSETS = [0, 1246, 1594, 2218]

# Each: the title that follows the count on the header line, then the text.
MESSAGES = [
    ("an input file cannot be repositioned", [
        "###  VYN cannot go on scanning its input  ###",
        "An input file (CONF.BIX, FROM.BIX or the conference file named on the",
        "command line) cannot be set back to the place where the scan of its",
        "messages stopped.  No input file has been changed.",
        "Check that the file is an ordinary file on a working disk, then run",
        "VYN again.",
    ]),
    ("not enough free disk space", [
        "###  Not enough free disk space for the update  ###",
        "The update writes the new conference file beside the old ones, so",
        "the disk needs as much free room as the input files take together.",
        "Free some space on it, then run VYN again.",
    ]),
    ("no messages in the input files", [
        "###  No messages to read  ###",
        "The input files hold no message at all.  VYN reads FROM.BIX (a BIX",
        "session captured by your communications program) and CONF.BIX (the",
        "messages kept from the last run) in the current directory, or the",
        "conference file named on the command line.  Check that you started",
        "VYN in the directory that holds them, and that the capture is there.",
    ]),
    ("free disk space unknown", [
        "###  Free disk space cannot be determined  ###",
        "VYN cannot find out how much room the disk of the current directory",
        "has left, so it cannot be sure the update will fit.  No input file",
        "has been changed.",
    ]),
]


def build():
    out = b""
    for n, (off, (title, text)) in enumerate(zip(OFFSETS, MESSAGES)):
        if len(out) > off:
            sys.exit(f"message {n - 1} runs past offset {off}")
        out += b"\n" * (off - len(out))  # padding, never read
        assert text and text[-1], "the last line may not be blank"
        body = f"{len(text)}  message {n}: {title}\n" + "".join(l + "\n" for l in text)
        for l in text:
            assert len(l) < 79 and "\r" not in l, l
        out += body.encode("ascii")
    return out


if __name__ == "__main__":
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "data", "vynerr.msg"), "wb") as f:
        f.write(build())
