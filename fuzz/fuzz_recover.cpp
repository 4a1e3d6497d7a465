// The start-up recovery of an update cut short, run the way the program
// starts, over a folder the input describes; the run then quits without
// reading (Q at every prompt) and so never updates. The harness keeps its
// own model of what the next start must read, proven with the library's
// XXH3 directly (not the program's checksum): every whole message, with its
// count, wherever the next start reads it (CONF.BIX, FROM.BIX past the
// prefix FROM.SKP proves, CONF.$$$ while the record proves it). A proven
// update must end finished, a stale one removed; FROM.BIX is never written,
// and deleted only when it is exactly the prefix its update consumed; no
// link's target but the conference file's is touched.
//
// The input: a header of 48 bytes (zeros past a short input), then the
// bytes of the six names, parted by the line "~~~" ("\n~~~\n"): CONF.BIX,
// FROM.BIX, CONF.$$$, UPDATE.$$$, FROM.SKP, FROM.SK$ (the last takes the rest).
//  h[0..5]  each name's kind, low 3 bits: 0 missing, 1 a regular file of its
//           bytes, 2 a symbolic link to Tn holding them, 3 a symbolic link to
//           Tn that does not exist, 4 a FIFO, 5 a folder, 6 a symbolic link
//           to another name, 7 a hard link of another name; bits 3-7 pick
//           the other name. CONF.BIX and FROM.BIX are never one file.
//  h[6]     the record: bit 0 the harness writes UPDATE.$$$ as an update
//           would; bit 1 it names another folder; bit 2 FROM.BIX was written
//           anew while read (capture 2); bit 3 the rename is done (the new
//           file is CONF.BIX's bytes, CONF.$$$ gone); bit 4 the prefix's
//           checksum wrong; bit 5 values out of range, checksum valid; bit 6
//           its text damaged at h[14]; bit 7 no folder named.
//  h[7]     CONF.$$$ after the record: 1 a byte flipped at h[15], 2 cut short,
//           3 a byte added, 4 removed, 5 made again as a new file of the same
//           bytes, else as recorded.
//  h[8..9]  the prefix consumed: h[9] bit 0 all of FROM.BIX, else up to its
//           h[8]-th separator line.
//  h[10]    FROM.SKP: bit 0 the harness writes it for the prefix up to the
//           h[11]-th separator; bit 1 its checksum wrong; bit 2 out of range.
//  h[13]    FROM.BIX's part repeated 1 + low 4 bits times, CONF.BIX's 1 +
//           high 4 bits (files larger than any window a proof could check).
//  h[16]    bit 0 the conference file in the folder sub (CONF.BIX a link to
//           sub/CONF.BIX, the update's files beside it); bit 1 the run
//           reads the conference file alone ("vyn CONF").
//  h[17..18], h[19..20] file operations of the platform (PlatOp) that fail
//           at their n-th use in the start (none when out of range or 0),
//           the second a fault besides the first; a next start follows
//           without them.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <string>
#include <vector>

#include "fuzz.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "testing.h"

namespace {

constexpr int NNAMES = 6;
enum { CONF, FROM, NEW, RECORD, SKIP, SKIPNEW };
const char* const baseNames[NNAMES] = {"CONF.BIX",   "FROM.BIX", "CONF.$$$",
                                       "UPDATE.$$$", "FROM.SKP", "FROM.SK$"};
const char* const targets[NNAMES] = {"T0", "T1", "T2", "T3", "T4", "T5"};
enum Kind { MISSING, REGULAR, LINK, DANGLING, FIFO, FOLDER, LINKNAME, HARDLINK };
constexpr size_t HEAD = 48;
const char SEP[] = "==========";

// Quits at every prompt; a run that waits for another key is a hang. With
// VYN_FUZZ_SCREEN set, what the start wrote goes to standard error.
class QuitCon : public FuzzCon {
 public:
  int served = 0;
  bool show = false;
  int row = 0;
  std::string shown;
  void put(int ch, int attr) override {
    FuzzCon::put(ch, attr);
    shown += (char)ch;
  }
  void place(int r, int c) override {
    FuzzCon::place(r, c);
    if (r != row) shown += '\n';
    row = r;
  }
  int read_key() override {
    FUZZ_CHECK(++served < 200);
    return 'Q';
  }
};
QuitCon qc;

uint64_t xxh(const std::string& s, size_t n) { return XXH3_64bits(s.data(), std::min(n, s.size())); }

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

Entry entryOf(const std::string& name) {
  Entry e;
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return e;
  e.type = (int)(st.st_mode & S_IFMT);
  if (S_ISLNK(st.st_mode)) {
    char b[256];
    ssize_t k = readlink(name.c_str(), b, sizeof b);
    FUZZ_CHECK(k >= 0);
    e.link.assign(b, (size_t)k);
  }
  if (stat(name.c_str(), &st) != 0) return e;
  e.rtype = (int)(st.st_mode & S_IFMT);
  e.dev = (uint64_t)st.st_dev;
  e.ino = (uint64_t)st.st_ino;
  if (S_ISREG(st.st_mode)) e.bytes = bytesOf(name.c_str());
  return e;
}

// The name a name's links lead to (with via: whether one on the way is it).
std::string resolve(const std::string& name, const std::string& via = "", bool* met = nullptr) {
  std::string cur = name;
  for (int i = 0; i < 40; i++) {
    if (met && cur == via) *met = true;
    struct stat st;
    char b[256];
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    ssize_t k = readlink(cur.c_str(), b, sizeof b);
    if (k < 0) break;
    std::string t(b, (size_t)k);
    size_t sl = cur.rfind('/');
    cur = t[0] == '/' || sl == std::string::npos ? t : cur.substr(0, sl + 1) + t;
  }
  return cur;
}

// Is path the file name of the current folder (by the folder's real path)?
bool isHere(const std::string& path, const std::string& name) {
  size_t sl = path.rfind('/');
  std::string dir = sl == std::string::npos ? "." : path.substr(0, sl), file = path.substr(sl + 1);
  char a[4096], b[4096];
  return file == name && realpath(dir.c_str(), a) && realpath(".", b) && strcmp(a, b) == 0;
}

void putBytes(const std::string& name, const std::string& s) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, s.data(), s.size()) == (ssize_t)s.size());
  close(fd);
}

int removeOne(const char* p, const struct stat*, int, struct FTW*) {
  FUZZ_CHECK(remove(p) == 0);
  return 0;
}

// The whole messages of bytes, with their counts: each the bytes from a
// separator line on to the next one (line ends as they stand), the text
// before the first being no message.
using Messages = std::map<std::string, int>;
void messagesOf(const std::string& s, Messages& out) {
  size_t p = 0, start = std::string::npos;
  auto sepAt = [&](size_t at) {
    if (s.compare(at, 10, SEP) != 0) return false;
    size_t e = at + 10;
    if (e < s.size() && s[e] == '\r') e++;
    return e == s.size() || s[e] == '\n';
  };
  while (p < s.size()) {
    if (sepAt(p)) {
      if (start != std::string::npos) out[s.substr(start, p - start)]++;
      start = p;
    }
    size_t nl = s.find('\n', p);
    p = nl == std::string::npos ? s.size() : nl + 1;
  }
  if (start != std::string::npos) out[s.substr(start)]++;
}

// What the next start reads of a capture, given FROM.SKP's text: past the
// prefix that it notes, when the capture still begins with it.
std::string nextReads(const std::string& from, const Entry& skip) {
  long long len = 0, whole = 0;
  unsigned long long sum = 0;
  if (skip.type == S_IFREG &&
      sscanf(skip.bytes.c_str(), "vyn consumed 1\nprefix %lld %llx %lld", &len, &sum, &whole) == 3 &&
      len >= 0 && whole >= len && (size_t)len <= from.size() && xxh(from, (size_t)len) == sum)
    return from.substr((size_t)len);
  return from;
}

// The offset of the k-th separator line of s (its count when k is past them).
size_t separatorAt(const std::string& s, unsigned k, unsigned* count = nullptr) {
  unsigned n = 0;
  size_t last = 0;
  for (size_t p = 0; p < s.size();) {
    if (s.compare(p, 10, SEP) == 0 && (p + 10 == s.size() || s[p + 10] == '\r' || s[p + 10] == '\n')) {
      if (n++ == k) return p;
      last = p;
    }
    size_t nl = s.find('\n', p);
    p = nl == std::string::npos ? s.size() : nl + 1;
  }
  if (count) *count = n;
  return n ? last : 0;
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

std::string recordText(int64_t size, uint64_t sum, int cap, int64_t len, uint64_t psum, int64_t whole,
                       const std::string& folder) {
  char b[4096 + 256];
  int k = snprintf(b, sizeof b,
                   "vyn update 2\nnew %" PRId64 " %016" PRIx64 "\ncapture %d %" PRId64 " %016" PRIx64
                   " %" PRId64 "\nfolder %s\n",
                   size, sum, cap, len, psum, whole, folder.c_str());
  std::string s(b, (size_t)k);
  snprintf(b, sizeof b, "check %016" PRIx64 "\n", xxh(s, s.size()));
  return s + b;
}

std::string skipText(int64_t len, uint64_t sum, int64_t whole) {
  char b[256];
  int k = snprintf(b, sizeof b, "vyn consumed 1\nprefix %" PRId64 " %016" PRIx64 " %" PRId64 "\n", len, sum,
                   whole);
  std::string s(b, (size_t)k);
  snprintf(b, sizeof b, "check %016" PRIx64 "\n", xxh(s, s.size()));
  return s + b;
}

// The folder of one input: its files, the record and FROM.SKP written,
// the damage done; and the model of what the next start must read.
struct Folder {
  const uint8_t* h;
  std::string part[NNAMES];
  std::string name[NNAMES];  // where each is: the update's files beside the conference file
  bool confSub = false, one = false;
  // The model, from the files before the run.
  bool genuine = false;   // the record is one an update wrote, whole and in range
  bool ours = false;      // and this folder's
  bool proven = false;    // its new file proven: the update counts
  bool leftAsIs = false;  // its new file is not what it wrote: left, with the record
  int capture = 0;
  int64_t cutLen = 0;
  uint64_t cutSum = 0;
  std::string newBytes;  // the new file's, as recorded
  bool refused = false;  // the start refuses an input that is a scratch file

  int kind(int i) const { return h[i] & 7; }
  int other(int i) const { return (i + 1 + (h[i] >> 3) % (NNAMES - 1)) % NNAMES; }

  void make() {
    confSub = h[16] & 1;
    one = h[16] & 2;
    for (int i = 0; i < NNAMES; i++) name[i] = baseNames[i];
    if (confSub) name[NEW] = "sub/CONF.$$$", name[RECORD] = "sub/UPDATE.$$$";
    std::string from = part[FROM], conf = part[CONF];
    for (int r = 0; r < (h[13] & 15); r++) part[FROM] += from;
    for (int r = 0; r < (h[13] >> 4); r++) part[CONF] += conf;
    for (int i = 0; i < NNAMES; i++) {
      const std::string& n = name[i];
      if (i == CONF && confSub) {
        putBytes("sub/CONF.BIX", part[CONF]);
        FUZZ_CHECK(symlink("sub/CONF.BIX", n.c_str()) == 0);
        continue;
      }
      switch (kind(i)) {
        case REGULAR:
          putBytes(n, part[i]);
          break;
        case LINK:
          putBytes(targets[i], part[i]);
          [[fallthrough]];
        case DANGLING:
          FUZZ_CHECK(symlink(targets[i], n.c_str()) == 0);
          break;
        case FIFO:
          FUZZ_CHECK(mkfifo(n.c_str(), 0644) == 0);
          break;
        case FOLDER:
          FUZZ_CHECK(mkdir(n.c_str(), 0755) == 0);
          break;
        case LINKNAME: {
          // A link to another name, from the folder this one is in.
          std::string to = name[other(i)];
          if (n.compare(0, 4, "sub/") == 0) to = to.compare(0, 4, "sub/") == 0 ? to.substr(4) : "../" + to;
          FUZZ_CHECK(symlink(to.c_str(), n.c_str()) == 0);
          break;
        }
        default:
          break;
      }
    }
    for (int i = 0; i < NNAMES; i++)
      if (kind(i) == HARDLINK && !(i == CONF && confSub) &&
          linkat(AT_FDCWD, name[other(i)].c_str(), AT_FDCWD, name[i].c_str(), 0) != 0)
        FUZZ_CHECK(errno == ENOENT || errno == EPERM || errno == EEXIST);
    // CONF.BIX and FROM.BIX one file, or one a link through the other: no
    // update leaves that.
    Entry c = entryOf(name[CONF]), f = entryOf(name[FROM]);
    bool confViaFrom = false, fromViaConf = false;
    std::string confAt = resolve(name[CONF], name[FROM], &confViaFrom);
    std::string fromAt = resolve(name[FROM], name[CONF], &fromViaConf);
    if (confViaFrom && !confSub)
      FUZZ_CHECK(unlink(name[CONF].c_str()) == 0);
    else if (confViaFrom || fromViaConf || confAt == fromAt ||
             (c.rtype && f.rtype && c.dev == f.dev && c.ino == f.ino))
      FUZZ_CHECK(remove(name[FROM].c_str()) == 0);
    if (h[10] & 1) skipFile();
    if (h[6] & 1) record();
    damageNew();
  }

  void skipFile() {
    Entry f = entryOf(name[FROM]);
    if (!f.reg()) return;
    int64_t len = (int64_t)separatorAt(f.bytes, h[11]);
    uint64_t sum = xxh(f.bytes, (size_t)len) ^ (h[10] & 2 ? 1 : 0);
    int64_t whole = h[10] & 4 ? len - 1 : (int64_t)f.bytes.size();
    remove(name[SKIP].c_str());
    putBytes(name[SKIP], skipText(len, sum, whole));
  }

  void record() {
    Entry conf = entryOf(name[CONF]), nw = entryOf(name[NEW]), f = entryOf(name[FROM]);
    bool renamed = h[6] & 8;
    if (conf.rtype && !conf.reg()) return;  // an update reads a conference file, or none
    // The new file: CONF.$$$ as it stands, or (the rename done) the
    // conference file's bytes, CONF.$$$ then gone.
    if (renamed) {
      if (!conf.reg()) return;
      newBytes = conf.bytes;
    } else {
      if (nw.type != S_IFREG) return;
      newBytes = nw.bytes;
    }
    capture = h[6] & 4 ? 2 : 1;
    std::string from = f.reg() ? f.bytes : "";
    cutLen = h[9] & 1 ? (int64_t)from.size() : (int64_t)separatorAt(from, h[8]);
    if (capture == 2) cutLen = 0;
    cutSum = xxh(from, (size_t)cutLen) ^ (h[6] & 16 ? 1 : 0);
    int64_t size = (int64_t)newBytes.size(), whole = (int64_t)from.size();
    bool range = h[6] & 32;
    if (range) {
      // Out of range, with a checksum true to the text: no record of ours.
      size = -1 - (int64_t)h[12];
      whole = cutLen - 1 - (h[12] & 3);
    }
    char here[4096];
    FUZZ_CHECK(getcwd(here, sizeof here));
    std::string folder = h[6] & 128 ? "" : h[6] & 2 ? "/nowhere/else" : here;
    std::string text =
        recordText(size, xxh(newBytes, newBytes.size()), capture, cutLen, cutSum, whole, folder);
    if (h[6] & 64) {
      size_t at = h[14] % text.size();
      text[at] = (char)(text[at] ^ 1);
    }
    remove(name[RECORD].c_str());
    putBytes(name[RECORD], text);
    if (renamed) remove(name[NEW].c_str());
    genuine = !range && !(h[6] & 64);
    bool prefixHere = capture == 1 && ((f.reg() && (size_t)cutLen <= from.size() && !(h[6] & 16)) || !f.type);
    ours = folder.empty() || folder == here || prefixHere;
  }

  void damageNew() {
    struct stat st;
    if (lstat(name[NEW].c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(h[6] & 1)) return;
    std::string b = bytesOf(name[NEW].c_str());
    switch (h[7] & 7) {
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
        FUZZ_CHECK(remove(name[NEW].c_str()) == 0);
        return;
      case 5:
        FUZZ_CHECK(remove(name[NEW].c_str()) == 0);
        break;
      default:
        return;
    }
    putBytes(name[NEW], b);
  }

  // The model, from the files as they stand before the run.
  void model(const Entry* was) {
    // A start refuses an input that is one of the scratch files: it does nothing.
    for (int in : {CONF, FROM})
      for (int sc : {NEW, RECORD, SKIP, SKIPNEW})
        if ((was[in].rtype && was[sc].rtype && was[in].dev == was[sc].dev && was[in].ino == was[sc].ino) ||
            (sc >= SKIP && isHere(resolve(name[in]), name[sc])))
          refused = true;
    if (!genuine) return;
    const Entry &nw = was[NEW], &conf = was[CONF];
    if (nw.type) {
      proven = nw.type == S_IFREG && nw.bytes == newBytes;
      leftAsIs = !proven;
    } else {
      proven = newBytes.empty() ? !conf.rtype || (conf.reg() && conf.bytes.empty())
                                : conf.reg() && conf.bytes == newBytes;
    }
  }
};

void check(const Folder& f, const Entry* was, const Entry* now, bool finalRun) {
  // FROM.BIX: never written; gone only when it was exactly the prefix
  // consumed by a proven update of this folder.
  const Entry &f0 = was[FROM], &f1 = now[FROM];
  bool counted = f.genuine && f.ours && f.proven && !f.refused;
  bool exact = counted && f.capture == 1 && f0.reg() && (int64_t)f0.bytes.size() == f.cutLen &&
               xxh(f0.bytes, f0.bytes.size()) == f.cutSum;
  FUZZ_CHECK(f1 == f0 || (exact && !f1.type));
  if (!finalRun) return;
  // The messages the next start reads, with their counts.
  Messages want, got;
  std::string from0 = f0.reg() ? f0.bytes : "";
  if (counted) {
    messagesOf(f.newBytes, want);
    bool skips =
        f.capture == 1 && (size_t)f.cutLen <= from0.size() && xxh(from0, (size_t)f.cutLen) == f.cutSum;
    // A folder where the note goes: nothing notes the prefix, which is read
    // again (never lost) unless FROM.BIX went whole.
    if (was[SKIP].type == S_IFDIR || was[SKIPNEW].type == S_IFDIR) skips = skips && exact;
    messagesOf(skips ? from0.substr((size_t)f.cutLen) : from0, want);
  } else {
    if (was[CONF].reg()) messagesOf(was[CONF].bytes, want);
    messagesOf(nextReads(from0, was[SKIP]), want);
  }
  if (now[CONF].reg()) messagesOf(now[CONF].bytes, got);
  messagesOf(nextReads(f1.reg() ? f1.bytes : "", now[SKIP]), got);
  if (qc.show && !(want == got)) {
    for (auto& [m, n] : want) fprintf(stderr, "want %d: %s\n", n, m.substr(0, 40).c_str());
    for (auto& [m, n] : got) fprintf(stderr, "got %d: %s\n", n, m.substr(0, 40).c_str());
  }
  FUZZ_CHECK(want == got);
  // A proven update ends finished, a stale one removed (what is a folder
  // stays; one that is not this folder's, or whose new file is not the one
  // it wrote, is left whole).
  if (f.refused) return;
  bool leave = f.genuine && (!f.ours || f.leftAsIs);
  for (int i : {NEW, RECORD}) {
    if (leave) {
      FUZZ_CHECK(now[i] == was[i]);
    } else if (was[i].type != S_IFDIR) {
      FUZZ_CHECK(!now[i].type);
    }
  }
}

// The program's start, which ends (Q at every prompt) without an update.
void runStart(bool one) {
  freshrun();
  qc.served = 0;
  qc.shown.clear();
  con = &qc;
  char prog[] = "vyn", conf[] = "CONF";
  char* argv[] = {prog, one ? conf : nullptr, nullptr};
  bool ended = false;
  try {
    vynMain(one ? 2 : 1, argv);
  } catch (FuzzExit& e) {
    ended = true;
    FUZZ_CHECK(e.status == 0 || e.status == 1);
  }
  if (qc.show) fprintf(stderr, "%s\n", qc.shown.c_str());
  FUZZ_CHECK(ended);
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
    std::string rest(reinterpret_cast<const char*>(data) + std::min(size, HEAD), size - std::min(size, HEAD));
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
  FUZZ_CHECK(mkdir("sub", 0755) == 0);
  f.make();
  // The names, their link targets and the conference file's own in sub.
  std::vector<std::string> paths;
  for (int i = 0; i < NNAMES; i++) paths.push_back(f.name[i]);
  for (int i = 0; i < NNAMES; i++) paths.push_back(targets[i]);
  Entry was[2 * NNAMES], now[2 * NNAMES];
  for (size_t i = 0; i < paths.size(); i++) was[i] = entryOf(paths[i]);
  f.model(was);
  std::string confAt = resolve(f.name[CONF]);

  bool failing = h[17] < P_NOPS && h[18];
  for (int k = 0; k < (failing ? 2 : 1); k++) {
    if (failing && k == 0) {
      failOperation((PlatOp)h[17], h[18]);
      if (h[19] < P_NOPS && h[19] != P_WRITE && h[20]) failAlso((PlatOp)h[19], h[20]);
    }
    runStart(f.one);
    for (size_t i = 0; i < paths.size(); i++) now[i] = entryOf(paths[i]);
    check(f, was, now, k == (failing ? 1 : 0));
    // The link targets but the conference file's are as they were.
    for (int i = 0; i < NNAMES; i++)
      if (confAt != targets[i] && resolve(f.name[FROM]) != targets[i])
        FUZZ_CHECK(now[NNAMES + i] == was[NNAMES + i]);
  }

  FUZZ_CHECK(fchdir(back) == 0);
  close(back);
  FUZZ_CHECK(nftw(dir, removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0);
  FUZZ_CHECK(openFiles() == fds);
  return 0;
}
