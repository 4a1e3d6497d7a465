#!/usr/bin/env python3
"""Writes data/sample/FROM.BIX, the demo capture of an invented BIX session.

Each header's character count is computed from its body (every body line's
length + 1), and the result is scanned back with the message rules of the
reader to prove that every message ends at the next separator line.

    python3 tools/mksample.py [output]      (default: data/sample/FROM.BIX)
"""
import datetime
import os
import re
import sys

SEP = "=" * 10
HDREND = "-" * 10

LOGIN = """\
Dialling 555-0142 ...
CONNECT 2400

BIX host node 7 ready.
Name? kwalt
Password:

Welcome back, kwalt.  Last on Mon Mar 13 22:41:07 1989
You have no new mail.

Conference? j abc.de
Joining abc.de/main
5 new messages in abc.de/main.
Read? new
"""

LOGOFF = """\
Conference? bye
kwalt off at Wed Mar 15 21:48:02 1989
Connect time 0:47
NO CARRIER"""

# conf/topic, number, author, time, extra header lines, body, lines after it
M = []


def msg(conf, num, author, when, head, body, after):
    M.append((conf, num, author, when, head, body, after))


NEXT = ["", "Hit <RETURN> for next message"]


def topic_end(nxt, ro=False):
    tail = ["", "No more unread messages in this topic", "Joining " + nxt]
    if ro:
        tail.append("This topic is READ ONLY")
    return tail


msg("abc.de/main", 1021, "rfenwick", (3, 12, 19, 2, 11),
    ["TITLE: Spring meeting of the users' group"], """\
The spring meeting is set for Saturday the first of April, ten in the
morning, in the back room of the public library on Harbour Street.

On the agenda so far:
  - the swap table (bring what you no longer use)
  - a short talk by pmoreau on squeezing files for upload
  - the treasurer's report, which will be brief, since there is little
    to report

Coffee is on the club.  Tell me here if you mean to come, so that I know
how many chairs to ask for.""", NEXT)

msg("abc.de/main", 1022, "dalvarez", (3, 12, 21, 40, 2),
    ["This is a comment to message 1021."], """\
Count me in, and I will bring the box of old manuals that has been
sitting in my hall since the autumn.  Anybody who wants the ones for the
daisy-wheel printer can have them for nothing.""", NEXT)

msg("abc.de/main", 1023, "pmoreau", (3, 13, 8, 15, 47),
    ["Comment to 1022."], """\
Keep one of those manuals back for me, please.  The printer itself died
years ago, but the pages on escape codes are the best I have seen.

The talk is about twenty minutes; I will bring handouts.""", NEXT)

msg("abc.de/main", 1024, "skoval", (3, 14, 18, 3, 30),
    ["TITLE: Call for a new moderator"], """\
After four years I would like to hand this conference on to somebody
else.  The work is light: a look in every few days, a word when a thread
wanders too far, and moving the odd message to the right topic.

Reply here or send me mail if you are willing.""", NEXT)

msg("abc.de/main", 1025, "rfenwick", (3, 14, 22, 19, 58),
    ["Comment to 1024."], """\
Thank you for the four years.  I would take it on for a while, if nobody
better turns up by the meeting.""",
    topic_end("abc.de/tools"))

msg("abc.de/tools", 310, "lbaines", (3, 10, 20, 55, 9),
    ["TITLE: Comparing two long listings"], """\
Is there a small program that compares two text files line by line and
prints only the lines that differ?  I have two listings of about four
thousand lines each and my eyes are giving out.""", NEXT)

msg("abc.de/tools", 311, "gtorvik", (3, 11, 7, 12, 44),
    ["This is a comment to message 310."], """\
The one in the tools library, CMPLINES, does exactly that.  It wants
both files sorted, though, so sort them first if the order does not
matter to you.""", NEXT)

msg("abc.de/tools", 312, "lbaines", (3, 11, 19, 30, 0),
    ["Comment to 311."], """\
Found it, and it worked on the first try.  The order did matter, so I
numbered the lines, sorted, compared and sorted back.  Thanks.""",
    ["", "No further comments", "Hit <RETURN> for next message"])

msg("abc.de/tools", 313, "hquill", (3, 15, 12, 1, 26), [], """\
A reminder that the tools library is being tidied this month.  Files
that nobody has taken in two years go to the archive area on the first;
mail me if there is one you want kept where it is.""",
    topic_end("micro.lab/hardware"))

msg("micro.lab/hardware", 2207, "ajensen", (3, 9, 23, 10, 5),
    ["TITLE: Second serial port drops characters"],
    """\
My second serial port loses characters at anything above 1200 baud.  The
first port is fine at 2400 with the same cable and the same modem.  Is
there something about the second port's interrupt that I should know?""",
    NEXT)

msg("micro.lab/hardware", 2208, "skoval", (3, 10, 6, 48, 31),
    ["Comment to 2207."], """\
Check which interrupt line the second port really uses.  On many boards
it shares one with another card, and whichever driver loads last wins.
A mouse card is the usual culprit.""", NEXT)

msg("micro.lab/hardware", 2209, "ajensen", (3, 10, 21, 14, 2),
    ["This is a comment to message 2208."], """\
That was it: the mouse card sat on the same line.  I moved it with a
jumper and now both ports run at 2400 without a single lost character.""",
    NEXT)

msg("micro.lab/hardware", 2210, "mbrandt", (3, 12, 13, 27, 40),
    ["TITLE: Power supply fan", "There are 2 comments on this message."],
    """\
The fan in my power supply has started to whine when the machine is
cold.  It goes quiet after ten minutes or so.  Replace it now, or wait
until it stops altogether?""", NEXT)

msg("micro.lab/hardware", 2211, "dalvarez", (3, 13, 9, 5, 17),
    ["Comment to 2207."], """\
A late word on the serial ports: if you ever go past 2400, get the newer
port chip with the buffer in it.  The old one has room for one character
and nothing else.""",
    topic_end("micro.lab/software"))

LONG = """\
Here, as promised at the last meeting, is the write-up of the little
packer I use for uploads.  It is long; read it when you have the time.

Background
==========

Most of what we upload is text: listings, notes, logs.  Text wastes a
lot of room.  Plain letters need only seven of the eight bits of a byte,
and the same few words turn up again and again.  A packer can win on
both counts, and the simplest one that does so is short enough to write
in an evening.

The idea
--------

Read the file a byte at a time and keep the last four thousand bytes in
a window.  At each step, look in the window for the longest run of bytes
that matches what comes next.  If the run is three bytes or longer, write
a pair (how far back, how long) in place of the bytes themselves.  If it
is shorter, write the byte as it is.  A flag bit in front of each item
tells the unpacker which of the two it is looking at.

The unpacker is simpler still.  It keeps the same window.  A plain byte
is written out and added to the window; a pair copies bytes from the
window to the output, one at a time, adding each to the window as it
goes.  Copying one at a time matters: a pair may reach into the bytes it
is itself producing, which is how a long run of blanks packs into a
single pair.

Finding the matches
-------------------

The slow part is the search.  Looking at every position of the window
for every byte of the input makes the packer crawl.  What I do instead is
keep, for every pair of bytes, a short list of the places in the window
where that pair last occurred.  Only those places are tried.  The lists
are kept short, eight places at most, so a search never costs much, and
on text the best match is nearly always among them.

Sizes
-----

With a window of four thousand bytes, the distance fits in twelve bits.
The length gets four bits, for runs of three to eighteen bytes.  A pair
therefore takes two bytes, and a plain byte takes one; the flag bits are
gathered eight at a time into a byte of their own in front of the eight
items they describe.

Results
-------

On my own notes the packed files come out at a little under half their
size.  Listings do better, since they are full of repeated words and
runs of blanks; logs do best of all.  Files that are already packed grow
by one byte in eight, which is the price of the flags, so the packer
checks for that and stores such a file as it is.

What I would change
-------------------

The lists of places could be kept in a single table, which would save
the time spent making and freeing them.  And a cleverer packer would,
before writing a pair, look one byte ahead to see whether a longer match
starts there.  That gains a few percent for a good deal more work, and I
have not yet found the evening for it.

I will bring a copy of the source on a disk to the meeting for anyone
who wants it.  It is in plain C and builds with any compiler I have
tried.  Questions here, please, so that the answers are where everybody
can find them."""

msg("micro.lab/software", 877, "pmoreau", (3, 8, 22, 36, 12),
    ["TITLE: A small packer for uploads, long"], LONG, NEXT)

msg("micro.lab/software", 878, "gtorvik", (3, 9, 19, 2, 53),
    ["This is a comment to message 877."], """\
Very clear, thank you.  One question: what happens at the start of the
file, when the window is still empty?  Do you fill it with something, or
does the packer simply find no matches for the first few bytes?""", NEXT)

msg("micro.lab/software", 879, "hquill", (3, 9, 23, 44, 20),
    ["Comment to 878."], """\
I can answer that one, having built it last night: the window starts
full of blanks, on both sides.  So a file that begins with an indented
line packs its first blanks into a pair straight away.""", NEXT)

msg("micro.lab/software", 880, "rfenwick", (3, 14, 7, 58, 3), [], """\
Has anybody tried the new release of the line editor from the tools
library?  It claims to undo any number of changes, and I am curious
whether that holds on a machine with only a small amount of memory.""",
    topic_end("writers/announce", ro=True))

msg("writers/announce", 45, "wmod", (3, 1, 12, 0, 0),
    ["TITLE: The spring story contest"], """\
The spring story contest is open.  Stories of up to two thousand words,
on the theme "a letter that arrived too late", go to writers/workshop
as ordinary messages with the word CONTEST in the first line.  The last
day is the thirtieth of April.""", ["", "READ ONLY"])

msg("writers/announce", 46, "wmod", (3, 15, 12, 0, 0), [], """\
A reminder: two weeks left.  Seven stories are in so far.""",
    ["", "READ ONLY"] + topic_end("writers/workshop"))

msg("writers/workshop", 512, "lbaines", (3, 13, 20, 11, 37),
    ["TITLE: CONTEST - The last post"], """\
CONTEST

The letter came on a Tuesday, which was strange in itself, because the
post had not come on a Tuesday since the bridge went.  It was addressed
to my grandmother in a hand I did not know, and it was dated the spring
she married.  I have not opened it.  I do not think it is mine to open,
and there is nobody left whose it is.""", NEXT)

msg("writers/workshop", 513, "mbrandt", (3, 14, 9, 26, 8),
    ["Comment to 512."], """\
That last line does a great deal of work.  I would cut the sentence
about the bridge, though: it explains what the reader would rather
wonder about.""", NEXT)

msg("writers/workshop", 514, "lbaines", (3, 14, 21, 3, 45),
    ["This is a comment to message 513."], """\
You may be right.  I keep the bridge because the whole village is in
it, but I will try the story without it and see which one I miss.""",
    NEXT)

msg("writers/workshop", 515, "ajensen", (3, 15, 20, 50, 29),
    ["This is a comment to message 512."], """\
I read it three times.  Please do not open the letter, not even in the
next draft.""",
    ["", "No more unread messages in this topic"] + LOGOFF.split("\n"))


def header(conf, num, author, when, count):
    mo, d, h, mi, s = when
    t = datetime.datetime(1989, mo, d, h, mi, s)
    return "%s #%d, from %s, %d chars, %s" % (
        conf, num, author, count, t.strftime("%a %b %d %H:%M:%S %Y"))


def build():
    lines = LOGIN.rstrip("\n").split("\n")
    for conf, num, author, when, head, body, after in M:
        bl = body.split("\n")
        count = sum(len(x) + 1 for x in bl)
        lines += [SEP, header(conf, num, author, when, count)] + head
        lines += [HDREND] + bl + after
    return lines


def is_sep(s, ch):
    return (len(s) == 10 and s[0] == ch and s[9] == ch) or (
        len(s) == 26 and s[0] == ch and s[9] == ch and s[25] == ch)


HDR = re.compile(r"^\s*(\S+)\s*#([+-]?\d+),\s*from\s*\S+\s*([+-]?\d+)")


def scan(lines):
    """The message rules of the reader: (header, line count) per message."""
    out = []
    i = 0
    while i < len(lines) and not is_sep(lines[i], "="):
        i += 1
    while i < len(lines):
        i += 1
        m = HDR.match(lines[i])
        assert m, "header does not match: " + lines[i]
        start, left = i, int(m.group(3))
        while not is_sep(lines[i], "-"):
            i += 1
        i += 1
        while i < len(lines) and not (left <= 95 and is_sep(lines[i], "=")):
            left -= len(lines[i]) + 1
            i += 1
        out.append((lines[start], i - start))
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "data", "sample", "FROM.BIX")
    lines = build()
    for s in lines:
        assert len(s) <= 96 and s.isascii() and "\t" not in s, s
    got = scan(lines)
    assert len(got) == len(M), (len(got), len(M))
    for (conf, num, _, _, head, body, after), (hdr, n) in zip(M, got):
        assert hdr.startswith("%s #%d," % (conf, num)), hdr
        assert n == 2 + len(head) + len(body.split("\n")) + len(after), hdr
    # A DOS-era capture: every line ends in CR LF.
    with open(path, "wb") as f:
        f.write("".join(s + "\r\n" for s in lines).encode("ascii"))
    print("%s: %d messages, %d lines" % (path, len(got), len(lines)))


if __name__ == "__main__":
    main()
