// The start-up recovery of an update cut short, run the way the program
// starts, over a folder the input describes; the run then quits without
// reading (Q at every prompt) and so never updates. No input may lose a
// message of CONF.BIX or FROM.BIX, put bytes in CONF.BIX that no proven
// update wrote, change FROM.BIX but by appending, touch a FROM.$$$ that is
// not the proven capture or write a link's target.
//
// The input: a header of 40 bytes (zeros past a short input), then the
// bytes of the five names, parted by the line "~~~" ("\n~~~\n"):
// CONF.BIX, FROM.BIX, CONF.$$$, FROM.$$$, UPDATE.$$$ (the last takes the rest).
//  h[0..4]  each name's kind, low 3 bits: 0 missing, 1 a regular file of its
//           bytes, 2 a symbolic link to Tn holding them, 3 a symbolic link to
//           Tn that does not exist, 4 a FIFO, 5 a folder, 6 a symbolic link to
//           another name, 7 a hard link of another name (made last; missing
//           when that name is a folder or missing); bits 3-7 pick the other
//           name. CONF.BIX and FROM.BIX are never made one file: the link
//           between them (or else FROM.BIX) is then missing.
//  h[5]     the record: bit 0 the harness writes UPDATE.$$$ as an update
//           would, from the files it made (its bytes then unused); bit 1 for
//           the folder sub (another folder's update, or that of a run
//           started there); bit 2 naming the conference file (CONF.BIX's
//           target, when there is one); bit 3 with a capture; bit 4 its new
//           file CONF.BIX's target (the state after the rename) instead of
//           CONF.$$$; bit 5 the capture FROM.BIX (before the mark) instead of
//           FROM.$$$; bit 6 the capture's checksum wrong; bit 7 its text
//           damaged at h[13..14] (h[13] bit 0: cut there, else a byte flipped).
//  h[6]     bits 0-2, CONF.$$$ after it was recorded: 1 a byte flipped at
//           h[15], 2 cut short by h[15] + 1 bytes, 3 a byte added, 4 removed,
//           5 written again as a new file of the same bytes, else as recorded;
//           bit 3 a line cut short after the record; bit 5 its moves noted
//           anywhere from FROM.BIX's end on (else as a kill leaves them: the
//           earlier ones made, the last one made up to a point); bit 6 the run
//           reads the conference file alone ("vyn CONF"); bit 7 it does so
//           from the folder sub ("vyn ../CONF.BIX").
//  h[7..8]  how far before the capture's end (little-endian) the end it was
//           read to lies; h[9..10], h[11..12] its first and last lengths
//           (each at most what the program keeps and the end).
//  h[16]    the number of moves noted (mod 6; the record holds at most 4);
//  h[17..31] each 3 bytes: its length (as a kill leaves them: of what
//           remains), how much of the last one was made, bit 0 of the third
//           another program's message appended to FROM.BIX after it (noted
//           anywhere: its place past FROM.BIX's end and its length).
//  h[32..33] a file operation of the platform (PlatOp) that fails at its
//           h[33]-th use in the start (none when out of range or 0); a next
//           start follows without it.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <set>
#include <string>

#include "fuzz.h"
#include "platform.h"

namespace {

constexpr int NNAMES = 5;
enum { CONF, FROM, NEW, MARK, RECORD };
const char* const names[NNAMES] = {"CONF.BIX", "FROM.BIX", "CONF.$$$", "FROM.$$$", "UPDATE.$$$"};
const char* const targets[NNAMES] = {"T0", "T1", "T2", "T3", "T4"};
enum Kind { MISSING, REGULAR, LINK, DANGLING, FIFO, FOLDER, LINKNAME, HARDLINK };
constexpr size_t HEAD = 40;
constexpr int64_t SEEN = 4096;  // the capture bytes a mark keeps at each end

// Quits at every prompt; a run that waits for another key is a hang. With
// VYN_FUZZ_SCREEN set, what the start wrote goes to standard error (to read
// a finding by).
class QuitCon : public FuzzCon {
 public:
  int served = 0;
  bool show = false;
  int row = 0;
  std::string shown;
  void put(int ch, int attr) override {
    FuzzCon::put(ch, attr);
    if (show) shown += (char)ch;
  }
  void place(int r, int c) override {
    FuzzCon::place(r, c);
    if (show && r != row) shown += '\n';
    row = r;
  }
  int read_key() override {
    FUZZ_CHECK(++served < 200);
    return 'Q';
  }
};
QuitCon qc;

// A name as it stands: itself (links not followed) and what it leads to.
struct Entry {
  int type = 0;      // S_IFMT of lstat; 0 none
  std::string link;  // a link's text
  int rtype = 0;     // S_IFMT of what it leads to; 0 nothing
  uint64_t dev = 0, ino = 0;
  std::string bytes;  // a regular file's, links followed
  bool reg() const { return rtype == S_IFREG; }
  bool operator==(const Entry& o) const {
    return type == o.type && link == o.link && rtype == o.rtype && bytes == o.bytes;
  }
  // The name itself unchanged: a link's text, another file's kind and bytes
  // (what a link leads to is checked under its own name).
  bool same(const Entry& o) const {
    return type == o.type && link == o.link && (type == S_IFLNK || (rtype == o.rtype && bytes == o.bytes));
  }
};

std::string bytesOf(const char* name) {
  std::string s;
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  char b[1 << 14];
  for (ssize_t k; (k = read(fd, b, sizeof b)) != 0;) {
    FUZZ_CHECK(k > 0);
    s.append(b, (size_t)k);
  }
  close(fd);
  return s;
}

Entry entryOf(const char* name) {
  Entry e;
  struct stat st;
  if (lstat(name, &st) != 0) return e;
  e.type = (int)(st.st_mode & S_IFMT);
  if (S_ISLNK(st.st_mode)) {
    char b[256];
    ssize_t k = readlink(name, b, sizeof b);
    FUZZ_CHECK(k >= 0);
    e.link.assign(b, (size_t)k);
  }
  if (stat(name, &st) != 0) return e;
  e.rtype = (int)(st.st_mode & S_IFMT);
  e.dev = (uint64_t)st.st_dev;
  e.ino = (uint64_t)st.st_ino;
  if (S_ISREG(st.st_mode)) e.bytes = bytesOf(name);
  return e;
}

// The name a name's links lead to, as the program follows them; with via,
// whether one of the names on the way is.
std::string resolve(const char* name, const char* via = nullptr, bool* met = nullptr) {
  std::string cur = name;
  for (int i = 0; i < 40; i++) {
    if (via && cur == via) *met = true;
    struct stat st;
    char b[256];
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    ssize_t k = readlink(cur.c_str(), b, sizeof b);
    if (k < 0) break;
    cur.assign(b, (size_t)k);
  }
  return cur;
}

uint64_t sumOf(const std::string& s) {
  Checksum c;
  c.add(s.data(), s.size());
  return c.value();
}

// An update's record as the program writes it.
struct Record {
  uint64_t folderDev = 0, folderIno = 0;
  bool hasConf = false;
  uint64_t confDev = 0, confIno = 0;
  uint64_t newDev = 0, newIno = 0;
  int64_t newSize = 0;
  uint64_t newSum = 0;
  bool capture = false;
  uint64_t capDev = 0, capIno = 0;
  int64_t end = 0, firstLen = 0, lastLen = 0;
  uint64_t capSum = 0;
};

std::string recordHead(const Record& r) {
  char b[1024];
  int k = snprintf(b, sizeof b,
                   "vyn update 1\nfolder %" PRIu64 " %" PRIu64 "\nconf %d %" PRIu64 " %" PRIu64
                   "\nnew %" PRIu64 " %" PRIu64 " %" PRId64 " %016" PRIx64 "\n",
                   r.folderDev, r.folderIno, r.hasConf ? 1 : 0, r.confDev, r.confIno, r.newDev, r.newIno,
                   r.newSize, r.newSum);
  if (r.capture)
    k += snprintf(b + k, sizeof b - (size_t)k,
                  "capture 1 %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " %016" PRIx64 "\n",
                  r.capDev, r.capIno, r.end, r.firstLen, r.lastLen, r.capSum);
  else
    k += snprintf(b + k, sizeof b - (size_t)k, "capture 0\n");
  std::string s(b, (size_t)k);
  snprintf(b, sizeof b, "check %016" PRIx64 "\n", sumOf(s));
  return s + b;
}

std::string moveLine(int64_t at, int64_t len) {
  char b[128];
  int k = snprintf(b, sizeof b, "moved %" PRId64 " %" PRId64, at, len);
  std::string s(b, (size_t)k);
  snprintf(b, sizeof b, " %016" PRIx64 "\n", sumOf(s));
  return s + b;
}

void putBytes(const char* name, const std::string& s) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, s.data(), s.size()) == (ssize_t)s.size());
  close(fd);
}

// Appends through links, as the program's appends go; false when the name
// leads to no file that takes them.
bool appendBytes(const char* name, const std::string& s) {
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) FUZZ_CHECK(write(fd, s.data(), s.size()) == (ssize_t)s.size());
  close(fd);
  return ok;
}

int removeOne(const char* p, const struct stat*, int, struct FTW*) {
  FUZZ_CHECK(remove(p) == 0);
  return 0;
}

// The messages in bytes: what follows each separator up to the comma after
// the name and number.
void headers(const std::string& s, std::set<std::string>& out) {
  for (size_t p = 0; (p = s.find("==========", p)) != std::string::npos;) {
    p += 10;
    while (p < s.size() && (s[p] == '\r' || s[p] == '\n')) p++;
    size_t e = s.find(',', p);
    if (e == std::string::npos) break;
    out.insert(s.substr(p, e - p));
  }
}

int openFiles() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  FUZZ_CHECK(d);
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

char base[64];
void removeBase() { nftw(base, removeOne, 16, FTW_DEPTH | FTW_PHYS); }

// The folder of one input: its files made, the record written, whatever
// damage the input asks for done; what the checks need kept.
struct Folder {
  const uint8_t* h;
  std::string part[NNAMES];
  Record rec;
  bool genuine = false;  // a record the harness wrote, true to the files
  bool loose = false;    // the moves noted need not be what FROM.BIX holds
  bool foreign = false;  // another program's message appended between moves
  size_t ownTail = 0;    // FROM.BIX's last bytes: a move cut short, made again
  bool one = false;      // the run reads the conference file alone
  bool fromSub = false;  // from the folder sub

  int kind(int i) const { return h[i] & 7; }
  int other(int i) const { return (i + 1 + (h[i] >> 3) % (NNAMES - 1)) % NNAMES; }
  unsigned u16(int i) const { return h[i] | h[i + 1] << 8; }

  void make() {
    for (int i = 0; i < NNAMES; i++) {
      const char* n = names[i];
      switch (kind(i)) {
        case REGULAR:
          putBytes(n, part[i]);
          break;
        case LINK:
          putBytes(targets[i], part[i]);
          [[fallthrough]];
        case DANGLING:
          FUZZ_CHECK(symlink(targets[i], n) == 0);
          break;
        case FIFO:
          FUZZ_CHECK(mkfifo(n, 0644) == 0);
          break;
        case FOLDER:
          FUZZ_CHECK(mkdir(n, 0755) == 0);
          break;
        case LINKNAME:
          FUZZ_CHECK(symlink(names[other(i)], n) == 0);
          break;
        default:
          break;
      }
    }
    for (int i = 0; i < NNAMES; i++)
      if (kind(i) == HARDLINK && linkat(AT_FDCWD, names[other(i)], AT_FDCWD, names[i], 0) != 0)
        FUZZ_CHECK(errno == ENOENT || errno == EPERM);
    // One file under both input names (or a link from one to the other,
    // leading anywhere or not) would be read twice and replaced as the
    // conference file: no update leaves that.
    Entry c = entryOf(names[CONF]), f = entryOf(names[FROM]);
    bool confViaFrom = false, fromViaConf = false;
    std::string confAt = resolve(names[CONF], names[FROM], &confViaFrom);
    std::string fromAt = resolve(names[FROM], names[CONF], &fromViaConf);
    if (confViaFrom || (!fromViaConf && c.type == S_IFLNK && confAt == fromAt))
      FUZZ_CHECK(unlink(names[CONF]) == 0);
    else if (fromViaConf || confAt == fromAt || (c.rtype && f.rtype && c.dev == f.dev && c.ino == f.ino))
      FUZZ_CHECK(unlink(names[FROM]) == 0);
    // A run of the conference file alone does not refuse a FROM.BIX that
    // leads to a scratch file, yet its recovery appends to FROM.BIX, into
    // that file: no such FROM.BIX is made for it.
    bool viaScratch = false;
    f = entryOf(names[FROM]);
    for (int i : {NEW, MARK, RECORD}) {
      resolve(names[FROM], names[i], &viaScratch);
      Entry s = entryOf(names[i]);
      viaScratch = viaScratch || (f.rtype && s.rtype && f.dev == s.dev && f.ino == s.ino);
    }
    if (one && viaScratch) FUZZ_CHECK(remove(names[FROM]) == 0);
    if (h[5] & 1) record();
  }

  void record() {
    Record& r = rec;
    struct stat st;
    FUZZ_CHECK(stat(".", &st) == 0);
    r.folderDev = (uint64_t)st.st_dev;
    r.folderIno = (uint64_t)st.st_ino;
    if (h[5] & 2) {
      FUZZ_CHECK(stat("sub", &st) == 0);
      r.folderDev = (uint64_t)st.st_dev;
      r.folderIno = (uint64_t)st.st_ino;
    }
    genuine = (h[5] & 2) == (fromSub ? 2 : 0);
    Entry conf = entryOf(names[CONF]);
    if ((h[5] & 4) && conf.rtype) {
      r.hasConf = true;
      r.confDev = conf.dev;
      r.confIno = conf.ino;
    }
    // The new file: CONF.$$$ as it stands, or the conference file it became.
    Entry nw = h[5] & 16 ? conf : entryOf(names[NEW]);
    if (!(h[5] & 16) && nw.type && lstat(names[NEW], &st) == 0) {
      nw.dev = (uint64_t)st.st_dev;
      nw.ino = (uint64_t)st.st_ino;
    }
    r.newDev = nw.dev;
    r.newIno = nw.ino;
    r.newSize = (int64_t)nw.bytes.size();
    r.newSum = sumOf(nw.bytes);
    int capName = h[5] & 32 ? FROM : MARK;
    Entry cap = entryOf(names[capName]);
    if (h[5] & 8) {
      r.capture = true;
      r.capDev = cap.dev;
      r.capIno = cap.ino;
      int64_t size = (int64_t)cap.bytes.size();
      r.end = size - (int64_t)(u16(7) % (size + 1));
      r.firstLen = std::min({(int64_t)u16(9), SEEN, r.end});
      r.lastLen = std::min({(int64_t)u16(11), SEEN, r.end});
      Checksum c;
      c.add(cap.bytes.data(), (size_t)r.firstLen);
      c.add(cap.bytes.data() + (r.end - r.lastLen), (size_t)r.lastLen);
      r.capSum = c.value() ^ (h[5] & 64 ? 1 : 0);
    }
    std::string text = recordHead(r);
    size_t head = text.size();
    if (r.capture && capName == MARK) text += movesOf(cap.bytes);
    if (h[6] & 8) text += "moved 1";
    if (h[5] & 128) {
      size_t at = u16(13) % text.size();
      if (h[13] & 1)
        text.resize(at);
      else
        text[at] = (char)(text[at] ^ 1);
      // A moved line damaged is a move not noted, to be made again.
      if (at < head)
        genuine = false;
      else
        loose = true;
    }
    remove(names[RECORD]);
    putBytes(names[RECORD], text);
    damageNew();
  }

  // The moved lines, and FROM.BIX as the moves they note left it.
  std::string movesOf(const std::string& cap) {
    std::string lines;
    int n = h[16] % 6;
    loose = h[6] & 32;
    int64_t from = rec.end, len = (int64_t)cap.size();
    for (int i = 0; i < n; i++) {
      const uint8_t* m = h + 17 + 3 * i;
      int64_t have = (int64_t)entryOf(names[FROM]).bytes.size();
      if (loose) {
        lines += moveLine(have + m[0] % 16, 1 + m[1]);
        continue;
      }
      int64_t rest = len - from;
      if (rest <= 0) break;
      bool last = i == n - 1;
      int64_t l = 1 + m[0] % rest;
      // FROM.BIX must take the bytes for the move to be made (a new one
      // is made, but not through a link: that could make it another name).
      Entry to = entryOf(names[FROM]);
      if (!to.reg() && to.type) break;
      lines += moveLine(have, l);
      int64_t made = last ? m[1] % (l + 1) : l;
      if (made < l) ownTail = (size_t)made;
      FUZZ_CHECK(appendBytes(names[FROM], cap.substr((size_t)from, (size_t)made)));
      if (m[2] & 1) {
        char b[96];
        snprintf(b, sizeof b,
                 "\r\n==========\r\nother/x #%d, from another, 2 chars, Mon\r\n----------\r\nhi\r\n", i);
        FUZZ_CHECK(appendBytes(names[FROM], b));
        foreign = true;
      }
      from += l;
    }
    return lines;
  }

  void damageNew() {
    struct stat st;
    if (lstat(names[NEW], &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string b = bytesOf(names[NEW]);
    switch (h[6] & 7) {
      case 1:
        if (b.empty()) return;
        b[h[15] % b.size()] ^= 0x20;
        break;
      case 2:
        b.resize(b.size() - std::min(b.size(), (size_t)h[15] + 1));
        break;
      case 3:
        b += 'x';
        break;
      case 4:
        FUZZ_CHECK(remove(names[NEW]) == 0);
        return;
      case 5:
        FUZZ_CHECK(remove(names[NEW]) == 0);
        break;
      default:
        return;
    }
    // In place (the same file) but for the new one.
    int fd = open(names[NEW], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0 && write(fd, b.data(), b.size()) == (ssize_t)b.size());
    close(fd);
  }
};

// The names and link targets of the folder, in that order.
constexpr int NPATHS = 2 * NNAMES;
const char* pathName(int i) { return i < NNAMES ? names[i] : targets[i - NNAMES]; }

bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool endsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// What the harness knows to be proven, from the files as they stood before
// the run: CONF.$$$ the file of a genuine record, byte for byte; FROM.$$$
// the capture it names, holding what was read.
struct Proof {
  bool newFile = false, capture = false;
};

Proof proofOf(const Folder& f, const Entry* was) {
  const Record& r = f.rec;
  Proof p;
  struct stat st;
  // By the bytes, as the program proves them: a file system need not keep
  // inode numbers across a power failure.
  p.newFile = f.genuine && lstat(names[NEW], &st) == 0 && S_ISREG(st.st_mode) &&
              (int64_t)was[NEW].bytes.size() == r.newSize && sumOf(was[NEW].bytes) == r.newSum;
  const Entry& m = was[MARK];
  if (f.genuine && r.capture && m.reg() && (int64_t)m.bytes.size() >= r.end) {
    Checksum c;
    c.add(m.bytes.data(), (size_t)r.firstLen);
    c.add(m.bytes.data() + (r.end - r.lastLen), (size_t)r.lastLen);
    p.capture = c.value() == r.capSum;
  }
  return p;
}

void check(const Folder& f, const Proof& p, const Entry* was, const Entry* now, const std::string& confAt,
           const std::string& fromAt) {
  const Record& r = f.rec;
  // CONF.BIX: what it held, or the proven new file's bytes (none when that
  // was empty and CONF.BIX the conference file recorded). Its own link stays.
  const Entry &c0 = was[CONF], &c1 = now[CONF];
  if (c0.type == S_IFLNK) FUZZ_CHECK(c1.type == S_IFLNK && c1.link == c0.link);
  bool kept = c1.rtype == c0.rtype && c1.bytes == c0.bytes;
  // (An empty new file takes the place too, before it goes with it.)
  bool replaced = p.newFile && c1.reg() && c1.bytes == was[NEW].bytes;
  // Gone: the proven empty new file took its place, or it was that empty
  // file already (the rename done, its delete not yet), holding no message.
  bool emptied = r.newSize == 0 && !c1.rtype && ((p.newFile && r.hasConf) || (c0.reg() && c0.bytes.empty()));
  FUZZ_CHECK(kept || replaced || emptied);
  // FROM.BIX: only appended to, and only by the proven capture's step, which
  // keeps what the capture gained after the end read (a move of it that a
  // kill cut short may be cut off to be made again).
  const Entry &f0 = was[FROM], &f1 = now[FROM];
  if (f0.type == S_IFLNK) FUZZ_CHECK(f1.type == S_IFLNK && f1.link == f0.link);
  if (!p.capture) FUZZ_CHECK(f1 == f0);
  if (p.capture && f0.reg())
    FUZZ_CHECK(f1.reg() && startsWith(f1.bytes, f0.bytes.substr(0, f0.bytes.size() - f.ownTail)));
  if (p.capture && f0.reg() && !now[MARK].type) FUZZ_CHECK(startsWith(f1.bytes, f0.bytes));
  if (p.capture && !f0.reg()) FUZZ_CHECK(f1.rtype == f0.rtype || f1.reg());
  if (p.capture && !now[MARK].type && !f.loose && !f.foreign)
    FUZZ_CHECK(endsWith(f1.bytes, was[MARK].bytes.substr((size_t)r.end)));
  // Every message of the two input files is still in one of them (those of
  // a move cut short are still in FROM.$$$).
  std::set<std::string> before, after;
  if (kept) headers(c0.bytes, before);
  headers(f0.bytes.substr(0, f0.bytes.size() - f.ownTail), before);
  headers(c1.bytes, after);
  headers(f1.bytes, after);
  for (const std::string& m : before) FUZZ_CHECK(after.count(m));
  // The other names and the link targets: as they were, but for the
  // scratch files' removal, the proven capture's and the record's notes of
  // its moves. What the input names lead to is checked above.
  for (int i = NEW; i < NPATHS; i++) {
    const char* n = pathName(i);
    if (confAt == n || fromAt == n) continue;
    const Entry &a = was[i], &b = now[i];
    bool gone = !b.type && (i == NEW || i == RECORD || (i == MARK && p.capture));
    bool noted =
        i == RECORD && p.capture && b.type == S_IFREG && a.type == S_IFREG && startsWith(b.bytes, a.bytes);
    FUZZ_CHECK(b.same(a) || gone || noted);
  }
}

// The program's start, which ends (Q at every prompt) without an update.
void runStart(bool one, bool fromSub) {
  freshrun();
  qc.served = 0;
  con = &qc;
  char prog[] = "vyn", conf[] = "CONF", above[] = "../CONF.BIX";
  char* argv[] = {prog, fromSub ? above : one ? conf : nullptr, nullptr};
  FUZZ_CHECK(!fromSub || chdir("sub") == 0);
  bool ended = false;
  try {
    vynMain(one ? 2 : 1, argv);
  } catch (FuzzExit& e) {
    ended = true;
    FUZZ_CHECK(e.status == 0 || e.status == 1);
  }
  if (qc.show) fprintf(stderr, "%s\n", qc.shown.c_str());
  qc.shown.clear();
  FUZZ_CHECK(ended);
  FUZZ_CHECK(!fromSub || chdir("..") == 0);
  if (filf) fclose(filf);
  if (fili) fclose(fili);
  filf = fili = nullptr;
  errmsgReset();
  releaseLocks();
  failOperation(P_NOPS, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  snprintf(base, sizeof base, "%s/vynfuzz.XXXXXX", shm);
  FUZZ_CHECK(mkdtemp(base));
  atexit(removeBase);
  qc.show = getenv("VYN_FUZZ_SCREEN") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t h[HEAD] = {};
  memcpy(h, data, std::min(size, HEAD));
  Folder f;
  f.h = h;
  {
    static const char sep[] = "\n~~~\n";
    std::string rest(reinterpret_cast<const char*>(data) + std::min(size, HEAD),
                     size - std::min(size, HEAD));
    for (int i = 0; i < NNAMES; i++) {
      size_t e = i < NNAMES - 1 ? rest.find(sep) : std::string::npos;
      f.part[i] = rest.substr(0, e);
      rest = e == std::string::npos ? "" : rest.substr(e + sizeof sep - 1);
    }
  }
  int fds = openFiles();
  char dir[96];
  snprintf(dir, sizeof dir, "%s/run", base);
  FUZZ_CHECK(mkdir(dir, 0755) == 0);
  int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FUZZ_CHECK(back >= 0 && chdir(dir) == 0);

  f.fromSub = h[6] & 128;
  f.one = (h[6] & 64) || f.fromSub;
  FUZZ_CHECK(mkdir("sub", 0755) == 0);
  f.make();
  Entry was[NPATHS], now[NPATHS];
  for (int i = 0; i < NPATHS; i++) was[i] = entryOf(pathName(i));
  std::string confAt = resolve(names[CONF]), fromAt = resolve(names[FROM]);
  Proof p = proofOf(f, was);

  // A start that a failed file operation ended, then the next one: each
  // leaves the files as the checks allow.
  bool failing = h[32] < P_NOPS && h[33];
  for (int k = 0; k < (failing ? 2 : 1); k++) {
    if (failing && k == 0) failOperation((PlatOp)h[32], h[33]);
    runStart(f.one, f.fromSub);
    for (int i = 0; i < NPATHS; i++) now[i] = entryOf(pathName(i));
    check(f, p, was, now, confAt, fromAt);
  }

  FUZZ_CHECK(fchdir(back) == 0);
  close(back);
  FUZZ_CHECK(nftw(dir, removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0);
  FUZZ_CHECK(openFiles() == fds);
  return 0;
}
