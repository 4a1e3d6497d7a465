// Benchmarks of VYN against baselines measured in the same run:
//   scan      the scanner over a 2000-message capture (and over one in which
//             every message is a comment) vs. a plain fgets loop whose stream
//             has the same buffer as the program's input streams
//   steps     the scanner one message a call, as the background scan runs
//             it, vs. its own loop, over a capture in which every message
//             comments on the one before
//   bgscan    the CPU time of the real program's background scan of a 10 MB
//             capture, from the first prompt to the end of the scan, vs. the
//             scanner alone over the same messages
//   keys      how soon the real program answers a key while its background
//             scan runs: the 99th percentile of 200 keys vs. 10 ms
//   search    S over the 2000 messages of one conference/topic for a string
//             that none holds vs. the scanner reading the same messages
//   update    the update of the real program vs. one read/write loop with the
//             update's durability steps (each file and folder flush, the
//             record, the rename over the conference file, the capture's
//             and the record's deletes), both timed from a key on a terminal to
//             "Done.", with a capture of 3 MB and of 100 MB
//   backlog   the update as above of a 100 MB capture, CR LF and LF, with
//             every topic the index holds read but one: the capture's rest
//             is nearly all of it; with the shares of the normaliser and the
//             checksum
//   page      bytes the real program writes to a terminal for one page vs.
//             the characters of that page's text
//   scroll    bytes the real program writes paging a 200-line message to its
//             end vs. those of less -X for the same text on a terminal of the
//             same size with the program's page step and prompts: for a line
//             scrolled on a full screen, and for the whole message (where
//             ncurses places the rows of the first page); and, for
//             information, against less as it comes
//   repeat    bytes the real program writes for a line added at the bottom
//             of a full screen when the same lines come again and again vs.
//             the characters of those lines
//   memory    peak resident size of a run on a 1 MB and on a 100 MB capture
// The last lines printed give each figure as a ratio with its target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "commands/commands.h"
#include "gen.h"
#include "platform/platform.h"
#include "pty.h"
#include "screen/console.h"
#include "session/session.h"
#include "store/store.h"
#include "store/vynf_store.h"
#include "testing.h"
#include "vyn.h"

namespace {

namespace fs = std::filesystem;

// A console that shows nothing: the scanner needs one only for its errors,
// the search for the keys of its string, which keys holds.
class NullConsole : public Console {
 public:
  std::string keys;
  int rows() override { return 25; }
  int cols() override { return 80; }
  int start_attr() override { return 7; }
  void put(int, int) override {}
  void place(int, int) override {}
  void scroll(int, int, int, int, int, int) override {}
  bool key_waiting(bool) override { return !keys.empty(); }
  int read_key() override {
    if (keys.empty()) throw std::runtime_error("the program waits for a key not given");
    int k = (unsigned char)keys[0];
    keys.erase(0, 1);
    return k;
  }
  int run(const char*) override { return 0; }
  void flush() override {}
  void end(bool) override {}
};

// The scratch directory of the run, removed at the end.
struct Work {
  std::string dir;
  Work() {
    std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/vyn-bench-XXXXXX");
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (!mkdtemp(b.data())) throw std::runtime_error("mkdtemp failed");
    dir = b.data();
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& n) const { return dir + "/" + n; }
};

Work& work() {
  static Work w;
  return w;
}

// A fresh directory under the scratch directory.
std::string subdir(const std::string& name) {
  std::string d = work().path(name);
  std::error_code ec;
  fs::remove_all(d, ec);
  fs::create_directories(d);
  return d;
}

// What a figure is made of, collected as the benchmarks run.
std::map<std::string, double> fig;

// ---- scan -----------------------------------------------------------------

// The captures scanned: 0 the usual one, 1 one in which every message is a
// comment (the worst case for the lookup of the number it comments on).
gen::Spec scanspec(int k) {
  gen::Spec s;  // 2000 messages, about 3 MB
  s.allcmnt = k == 1;
  return s;
}

const std::string& scanfile(int k) {
  static std::string p[2];
  if (p[k].empty()) {
    p[k] = work().path("scan" + std::to_string(k) + ".BIX");
    fig["scan_bytes" + std::to_string(k)] = (double)gen::write(p[k], scanspec(k));
  }
  return p[k];
}

double ms(Pty::clock::time_point a, Pty::clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

NullConsole& nullcon() {
  static NullConsole nc;
  return nc;
}

// A fresh run's storage, and the capture p opened as the program opens it.
void scanopen(const std::string& p) {
  static rne rn[RNMAX];
  static int ccnt[CNMAX];
  static cnam_t cname[CNMAX];
  con = &nullcon();
  vynReset();
  vynfReset();
  prn = rn;
  pcnam = cname;
  pccnt = ccnt;
  fili = fopen(p.c_str(), "rb");
  if (!fili) throw std::runtime_error("cannot open " + p);
  giveInputBuffer(fili, 1);
  filf = nullptr;
}

// One scan of the file as the program makes it, to the end; its time in ms.
// With keep the capture stays open, for what reads its messages again. With
// fidx 2, one message a call, as the background scan takes them.
double scan_vyn(const std::string& p, int msgs, bool keep = false, int fidx = 1) {
  auto t0 = Pty::clock::now();
  scanopen(p);
  while (getrns(fidx, prn, pcnam, pccnt)) {
  }
  if (!keep) {
    fclose(fili);
    fili = nullptr;
  }
  auto t1 = Pty::clock::now();
  if (rncnt != msgs || !confdn) throw std::runtime_error("the scan did not reach the end");
  return ms(t0, t1);
}

// The baseline: every line of the file through fgets in 98-byte reads, as
// the line reader reads; with bigbuf the stream has the program's buffer.
double scan_fgets(const std::string& p, bool bigbuf) {
  auto t0 = Pty::clock::now();
  FILE* f = fopen(p.c_str(), "rb");
  if (bigbuf) giveInputBuffer(f, 1);
  char b[100];
  long n = 0;
  while (fgets(b, 99, f)) n++;
  benchmark::DoNotOptimize(n);
  fclose(f);
  return ms(t0, Pty::clock::now());
}

// The size of the buffer the program gives its input streams.
size_t inbuf() {
  FILE* f = fopen(scanfile(0).c_str(), "rb");
  giveInputBuffer(f, 1);
  getc(f);
  size_t n = __fbufsize(f);
  fclose(f);
  return n;
}

// Rounds take the program and its baselines in turn, so that the load of the
// machine meets both alike; the figure is each one's fastest round.
void BM_scan(benchmark::State& st) {
  int k = (int)st.range(0);
  const std::string& p = scanfile(k);
  std::string key = std::to_string(k);
  double v = 1e9, f = 1e9, d = 1e9;
  for (auto _ : st) {
    double t = scan_vyn(p, scanspec(k).msgs);
    st.SetIterationTime(t / 1e3);
    v = std::min(v, t);
    f = std::min(f, scan_fgets(p, true));
    if (k == 0) d = std::min(d, scan_fgets(p, false));
  }
  fig["scan_vyn" + key] = v;
  fig["inbuf"] = (double)inbuf();
  fig["scan_fgets" + key] = f;
  st.counters["vyn_ms"] = v;
  st.counters["fgets_ms"] = f;
  if (k == 0) {
    fig["scan_fgets_dflt"] = d;
    st.counters["fgets_dflt_ms"] = d;
  }
}
BENCHMARK(BM_scan)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// ---- the background scan's steps, in the scanner ---------------------------

// 2000 messages (about 3 MB), every one but the first of its conference/topic
// a comment to the one before: each step looks up the message it comments
// on, which is indexed.
gen::Spec chainspec() {
  gen::Spec s;
  s.chain = true;
  return s;
}

// The scanner one message a call, as the background scan takes them, and
// its own loop as the foreground takes them, in turn; each one's fastest round.
void BM_steps(benchmark::State& st) {
  static std::string p = work().path("chain.BIX");
  fig["steps_bytes"] = (double)gen::write(p, chainspec());
  double b = 1e9, f = 1e9;
  for (auto _ : st) {
    double t = scan_vyn(p, chainspec().msgs, false, 2);
    st.SetIterationTime(t / 1e3);
    b = std::min(b, t);
    f = std::min(f, scan_vyn(p, chainspec().msgs));
  }
  fig["steps_bg"] = b;
  fig["steps_fg"] = f;
  st.counters["one_a_call_ms"] = b;
  st.counters["loop_ms"] = f;
}
BENCHMARK(BM_steps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// ---- search -------------------------------------------------------------------

// 2000 messages of one conference/topic, about 3 MB; and a string that none
// of them holds, though its first eight letters are one of their words.
gen::Spec searchspec() {
  gen::Spec s;
  s.topics = 1;
  return s;
}
const char* const absent = "keyboards";

// S as the program runs it, from the first message of the conference/topic
// that the scan has just indexed: the string typed, then every message read
// again and matched, to "not found"; its time in ms.
double search_vyn() {
  curtop = 0;
  srch[0] = 0;
  nullcon().keys = std::string(absent) + "\r";
  auto t0 = Pty::clock::now();
  int found = search(-1, prn, pccnt);
  auto t1 = Pty::clock::now();
  if (found != 0 || rncnt != searchspec().msgs) throw std::runtime_error("the search found the string");
  return ms(t0, t1);
}

// The scan of the capture and the search on what it indexed in turn; the
// figure is each one's fastest round.
void BM_search(benchmark::State& st) {
  static std::string p = work().path("search.BIX");
  fig["search_bytes"] = (double)gen::write(p, searchspec());
  double v = 1e9, c = 1e9;
  for (auto _ : st) {
    c = std::min(c, scan_vyn(p, searchspec().msgs, true));
    double t = search_vyn();
    st.SetIterationTime(t / 1e3);
    v = std::min(v, t);
    fclose(fili);
    fili = nullptr;
  }
  fig["search_vyn"] = v;
  fig["search_scan"] = c;
  st.counters["search_ms"] = v;
  st.counters["scan_ms"] = c;
}
BENCHMARK(BM_search)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// ---- the background scan, as the program runs it -----------------------------

const char* const vynbin = VYN_BIN;

// About 10 MB in 1500 messages of 100 lines, which the index takes whole:
// the background scan goes through the file to its end.
gen::Spec bgspec() {
  gen::Spec s;
  s.msgs = 1500;
  s.body = 100;
  return s;
}

const std::string& bgdir() {
  static std::string d;
  if (d.empty()) {
    d = subdir("background");
    fig["bg_bytes"] = (double)gen::write(d + "/FROM.BIX", bgspec());
  }
  return d;
}

// The CPU time in ms of the program's background scan of the capture in d,
// from the first prompt until the scan is complete. A J typed ahead is the
// key that the first poll of the first prompt finds, before any background
// step: the join's line entry then waits without scanning, and the CPU time
// there is where the scan starts. An empty name brings the prompt back, and
// the scan runs until the program sleeps with nothing left to scan.
double bgscan_vyn(const std::string& d) {
  Pty p(vynbin, d, 25, 80);
  p.send("J");
  size_t at = p.wait("Conference/topic to join: ");
  int64_t start = p.at_rest();
  p.send("\r");
  at = p.wait("Option? (ynq): ", at);
  int64_t done = p.at_rest();
  // The scan is complete when the end of the conferences has no more in file.
  p.send("Q");
  at = p.wait("End of conferences", at);
  size_t q = p.wait("? (ynq)", at);
  if (p.out.compare(at, q - at, "End of conferences.  Quit") != 0)
    throw std::runtime_error("the background scan did not reach the end of the capture");
  p.send("Q");
  if (p.finish() != 0) throw std::runtime_error("the run did not end with status 0");
  return (double)(done - start) / 1e6;
}

// The scanner alone over the same messages: the scan-ahead as the program
// makes it, then, timed, the scanner's own loop to the end of the file; its
// CPU time in ms.
double bgscan_scanner(const std::string& path) {
  scanopen(path);
  while (cnames < 2)
    if (!getrns(1, prn, pcnam, pccnt)) break;
  struct timespec a, b;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  while (getrns(1, prn, pcnam, pccnt)) {
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  fclose(fili);
  fili = nullptr;
  if (rncnt != bgspec().msgs || !confdn) throw std::runtime_error("the scan did not reach the end");
  return (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
}

// The program and the scanner in turn; the figure is each one's median.
void BM_bgscan(benchmark::State& st) {
  const std::string& d = bgdir();
  std::vector<double> v, s;
  for (auto _ : st) {
    v.push_back(bgscan_vyn(d));
    s.push_back(bgscan_scanner(d + "/FROM.BIX"));
    st.SetIterationTime(v.back() / 1e3);
  }
  fig["bg_vyn"] = median(v);
  fig["bg_scanner"] = median(s);
  st.counters["vyn_cpu_ms"] = fig["bg_vyn"];
  st.counters["scanner_cpu_ms"] = fig["bg_scanner"];
}
BENCHMARK(BM_bgscan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// How long a key takes to be answered while the background scan runs, from
// the key typed to the first byte of the answer: H and N in turn at the
// conference prompt, the help for the current conference/topic and the
// prompt of the next one, so that every answer changes the screen. The
// capture (about 50 MB in 1900 messages of 400 lines) keeps the scan going
// for some tens of keys; a key counts only when the program was scanning as
// it was typed, and runs follow one another until 200 keys have counted.
// The keys come at irregular intervals, so that they meet every moment of a
// step.
void BM_keys(benchmark::State& st) {
  std::string d = subdir("keys");
  gen::Spec sp;
  sp.msgs = 1900;
  sp.body = 400;
  gen::write(d + "/FROM.BIX", sp);
  uint32_t seed = 4711;
  for (auto _ : st) {
    std::vector<double> lat;
    int run = 0;
    for (; run < 100 && lat.size() < 200; run++) {
      Pty p(vynbin, d, 25, 80);
      p.wait("Read now? (ynq): ");
      p.drain(0.002);
      for (int i = 0; lat.size() < 200; i++) {
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::microseconds((seed >> 16) % 2000));
        if (p.state() != 'R') break;  // the scan is done
        size_t from = p.out.size();
        auto t0 = Pty::clock::now();
        p.send(i % 2 ? "N" : "H");
        p.wait("", from);
        lat.push_back(ms(t0, Pty::clock::now()));
        p.drain(0.002);  // the rest of the answer
        if (p.out.find("End of conferences", from) != std::string::npos) break;
      }
      p.send("\x03");
      p.finish();
    }
    if (lat.size() < 200) throw std::runtime_error("the background scan ended before 200 keys");
    std::sort(lat.begin(), lat.end());
    fig["key_p99"] = lat[197];
    fig["key_p50"] = lat[99];
    st.counters["p50_ms"] = lat[99];
    st.counters["p99_ms"] = lat[197];
    st.counters["runs"] = run;
  }
}
BENCHMARK(BM_keys)->Iterations(1);

// ---- update -----------------------------------------------------------------

void copyfile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The conference file: 2001 messages, of which the run reads one, so that
// the update keeps 2000 (1999 from the index, one the full index never
// took); the capture, never scanned, all copied as the rest: 200 messages
// (k 0, about 3 MB in all), or 71500 (k 1, about 100 MB).
const std::string& updatedir(int k) {
  static std::string d[2];
  if (d[k].empty()) {
    d[k] = subdir("update-src" + std::to_string(k));
    gen::Spec c;
    c.msgs = 2001;
    gen::write(d[k] + "/CONF.BIX", c);
    gen::Spec f;
    f.msgs = k ? 71500 : 200;
    f.first_num = 5000;
    gen::write(d[k] + "/FROM.BIX", f);
  }
  return d[k];
}

// Flushes a file or folder to disk.
void flushed(const std::string& p) {
  int fd = open(p.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) throw std::runtime_error("cannot flush " + p);
  close(fd);
}

// A fresh copy of the input files, on disk before anything is timed (as the
// files of a real run are), so that their writing back does not fall into
// the time of what is measured.
std::string updaterun(const std::string& src) {
  std::string d = subdir("update-run");
  for (const char* n : {"/CONF.BIX", "/FROM.BIX"}) {
    if (!fs::exists(src + n)) continue;
    copyfile(src + n, d + n);
    flushed(d + n);
  }
  flushed(d);
  return d;
}

// The run that leads to the update: one message read, everything else kept.
size_t readone(Pty& p) {
  size_t at = p.wait("Read now");
  p.send("Y");
  at = p.wait("Next? (ynq)", at);
  p.send("Q");
  at = p.wait("Revisit", at);
  p.send("Q");
  at = p.wait("Purge read messages", at);
  p.send("Q");
  return p.wait("Update CONF.BIX? (Y/N)", at);
}

// One update by the real program in a fresh copy of src, from the key that
// starts it to "Done."; its time in ms. lead brings the run to the update's
// question. bytes gets the size of the conference file written.
double update_vyn(const std::string& src, size_t (*lead)(Pty&), int64_t& bytes) {
  std::string d = updaterun(src);
  // Tall enough that the message read needs no paging.
  Pty p(vynbin, d, 60, 80);
  size_t at = lead(p);
  p.drain(0.05);
  auto t0 = Pty::clock::now();
  p.send("Y");
  p.wait("Done.", at, 300);
  auto t1 = Pty::clock::now();
  if (p.finish() != 0 || fs::exists(d + "/FROM.BIX") || fs::exists(d + "/CONF.$$$") ||
      fs::exists(d + "/FROM.SKP"))
    throw std::runtime_error("the update failed");
  bytes = (int64_t)fs::file_size(d + "/CONF.BIX");
  return ms(t0, t1);
}

// Flushes the current folder to disk, as the program does: opened, flushed, closed.
bool flushfolder() {
  int fd = open(".", O_RDONLY | O_DIRECTORY);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The steps the update takes to make it safe, in its order (src/vyn_update.cpp's
// update, with a capture that no other program holds open and a conference
// file to replace), copy writing the new file's bytes: the new file created,
// written, flushed and closed; its record written beside it, flushed and
// closed, the folder flushed (once for both); the new file renamed over the
// conference file, the folder flushed; the capture deleted, the folder
// flushed; the record deleted, the folder flushed. A step the update gains
// belongs here too. False when one fails.
template <class Copy>
bool updatesteps(Copy copy) {
  int out = open("CONF.$$$", O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) return false;
  bool ok = copy(out);
  ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  static const char record[] =
      "vyn update 2\nnew 7 0123456789abcdef\ncapture 1 8 0123456789abcdef 9\n"
      "folder /a/folder/of/some/length\ncheck 0123456789abcdef\n";
  int rec = ok ? open("UPDATE.$$$", O_WRONLY | O_CREAT | O_EXCL, 0666) : -1;
  ok = rec >= 0 && write(rec, record, sizeof record - 1) == (ssize_t)(sizeof record - 1) && ok;
  ok = rec >= 0 && fsync(rec) == 0 && ok;
  ok = rec >= 0 && close(rec) == 0 && ok;
  ok = ok && flushfolder();
  ok = ok && rename("CONF.$$$", "CONF.BIX") == 0 && flushfolder();
  ok = ok && unlink("FROM.BIX") == 0 && flushfolder();
  ok = ok && unlink("UPDATE.$$$") == 0 && flushfolder();
  return ok;
}

// The baseline: as many bytes from the same input files into a new file,
// with one read/write loop, and the update's steps that make it safe. Done
// in the current directory by a process of its own on a terminal, when a
// key comes, as the update is.
int copychild(int64_t want) {
  struct termios t, raw;
  if (tcgetattr(0, &t) != 0) return 1;
  raw = t;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  printf("Copy? ");
  fflush(stdout);
  char key;
  if (read(0, &key, 1) != 1) return 1;
  int64_t done = 0;
  bool ok = updatesteps([want, &done](int out) {
    static char b[1 << 16];
    bool ok = true;
    for (const char* n : {"CONF.BIX", "FROM.BIX"}) {
      int in = open(n, O_RDONLY);
      ssize_t k;
      while (ok && done < want && (k = read(in, b, sizeof b)) > 0) {
        if (k > want - done) k = (ssize_t)(want - done);
        ok = write(out, b, (size_t)k) == k;
        done += k;
      }
      close(in);
    }
    return ok;
  });
  printf("Done.\r\n");
  fflush(stdout);
  tcsetattr(0, TCSANOW, &t);
  return ok && done == want ? 0 : 1;
}

// The baseline timed as the update: from the key that starts it to "Done.".
double update_copy(const std::string& src, int64_t want) {
  std::string d = updaterun(src);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark program");
  self[n] = 0;
  Pty p(self, d, 60, 80, {"--copy=" + std::to_string(want)});
  size_t at = p.wait("Copy? ");
  p.drain(0.05);
  auto t0 = Pty::clock::now();
  p.send("Y");
  p.wait("Done.", at, 300);
  auto t1 = Pty::clock::now();
  if (p.finish() != 0 || fs::exists(d + "/FROM.BIX") || fs::exists(d + "/CONF.$$$") ||
      (int64_t)fs::file_size(d + "/CONF.BIX") != want)
    throw std::runtime_error("the copy failed");
  return ms(t0, t1);
}

// The program and the copy in turn; the figure is each one's median, as a
// flush to disk now and then takes much longer than usual.
void BM_update(benchmark::State& st) {
  int k = (int)st.range(0);
  std::string key = std::to_string(k);
  std::vector<double> v, c;
  for (auto _ : st) {
    int64_t bytes = 0;
    double t = update_vyn(updatedir(k), readone, bytes);
    st.SetIterationTime(t / 1e3);
    v.push_back(t);
    c.push_back(update_copy(updatedir(k), bytes));
    fig["update_bytes" + key] = (double)bytes;
  }
  fig["update_vyn" + key] = median(v);
  fig["update_copy" + key] = median(c);
  fig["update_runs" + key] = (double)v.size();
  st.counters["vyn_min"] = *std::min_element(v.begin(), v.end());
  st.counters["copy_min"] = *std::min_element(c.begin(), c.end());
  st.counters["vyn_ms"] = fig["update_vyn" + key];
  st.counters["copy_ms"] = fig["update_copy" + key];
}
BENCHMARK(BM_update)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(BM_update)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---- the update of a backlog: the capture's rest ----------------------------

// A capture of about 100 MB, 71500 messages in 200 conferences/topics, with
// CR LF line ends (k 0) or LF ones (k 1), and no conference file.
const std::string& backlogdir(int k) {
  static std::string d[2];
  if (d[k].empty()) {
    d[k] = subdir("backlog-src" + std::to_string(k));
    gen::Spec f;
    f.msgs = 71500;
    f.topics = 200;
    f.lf = k == 1;
    fig["backlog_capture" + std::to_string(k)] = (double)gen::write(d[k] + "/FROM.BIX", f);
  }
  return d[k];
}

// The run that leads to the update of a backlog: every conference/topic the
// full index holds is marked read (C, Y) but the first, which is kept, and
// the run quits. The update keeps that one and copies the rest of the capture,
// which the index never took: nearly all of it, line by line as the reader
// gives its lines.
size_t readmost(Pty& p) {
  size_t at = p.wait("Read now");
  const std::string ask = "Read now? (ynq): ";
  for (bool first = true;;) {
    size_t r = p.out.find(ask, at), e = p.out.find("Purge read messages", at);
    if (e != std::string::npos && (r == std::string::npos || e < r)) {
      at = e;
      break;
    }
    if (r == std::string::npos) {
      p.wait("", p.out.size());
      continue;
    }
    at = r + ask.size();
    p.at_rest();  // the background scan has filled the index
    if (first) {
      p.send("N");
    } else {
      p.send("C");
      at = p.wait("as read? (Y/N): ", at);
      p.send("Y");
    }
    first = false;
  }
  p.send("Q");
  return p.wait("Update CONF.BIX? (Y/N)", at);
}

// The shares of the update's work on the capture's rest, measured alone on
// the bytes as the update meets them: each 64 KB of the file just read into
// a buffer, the normaliser over it, and the checksum over the lines it gives.
void backlogshares(int k) {
  std::ifstream in(backlogdir(k) + "/FROM.BIX", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t block = 1 << 16;
  static char buf[1 << 16], out[2 * (1 << 16) + BlockNormaliser::LINEOUT];
  double norm = 1e9, sum = 1e9;
  for (int round = 0; round < 5; round++) {
    BlockNormaliser bn;
    Checksum ck;
    double tn = 0, ts = 0;
    for (size_t at = 0; at < text.size(); at += block) {
      size_t n = std::min(text.size() - at, block), took = 0;
      memcpy(buf, text.data() + at, n);
      while (took < n) {
        size_t wrote = 0;
        auto t0 = Pty::clock::now();
        took += bn.put(buf + took, n - took, out, sizeof out, &wrote);
        auto t1 = Pty::clock::now();
        ck.add(out, wrote);
        auto t2 = Pty::clock::now();
        tn += ms(t0, t1);
        ts += ms(t1, t2);
      }
    }
    benchmark::DoNotOptimize(ck.value());
    norm = std::min(norm, tn);
    sum = std::min(sum, ts);
  }
  fig["backlog_norm" + std::to_string(k)] = norm;
  fig["backlog_sum" + std::to_string(k)] = sum;
}

// The program and the copy in turn, as for the update line; each one's median.
void BM_backlog(benchmark::State& st) {
  int k = (int)st.range(0);
  std::string key = std::to_string(k);
  const std::string& src = backlogdir(k);
  std::vector<double> v, c;
  for (auto _ : st) {
    int64_t bytes = 0;
    double t = update_vyn(src, readmost, bytes);
    st.SetIterationTime(t / 1e3);
    v.push_back(t);
    c.push_back(update_copy(src, bytes));
    fig["backlog_bytes" + key] = (double)bytes;
  }
  fig["backlog_vyn" + key] = median(v);
  fig["backlog_copy" + key] = median(c);
  fig["backlog_runs" + key] = (double)v.size();
  st.counters["vyn_ms"] = fig["backlog_vyn" + key];
  st.counters["copy_ms"] = fig["backlog_copy" + key];
  backlogshares(k);
  std::error_code ec;
  fs::remove_all(src, ec);
}
BENCHMARK(BM_backlog)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// ---- one page on the terminal ---------------------------------------------

// A capture in d whose first message has 200 body lines; that message's
// lines, header first.
std::vector<std::string> longmsg(const std::string& d) {
  gen::Spec sp;
  sp.msgs = 10;
  sp.first_body = 200;
  gen::write(d + "/FROM.BIX", sp);
  uint32_t seed = 12345;
  return gen::message(sp, 0, seed);
}

// Waits for the first prompt and until the program has fallen quiet; the
// end of what it wrote so far.
size_t settled(Pty& p) {
  p.wait("Read now");
  p.drain(0.3);
  return p.out.size();
}

void BM_page_bytes(benchmark::State& st) {
  std::string d = subdir("page");
  // The first page of the first message on a 25-row screen: the separator
  // line, the header line and 20 more lines, then the paging prompt.
  std::vector<std::string> m = longmsg(d);
  double chars = 26 + 1;
  for (int i = 0; i <= 20; i++) chars += (double)m[(size_t)i].size() + 1;
  for (auto _ : st) {
    Pty p(vynbin, d, 25, 80);
    size_t start = settled(p);
    p.send("Y");
    size_t at = p.wait("More (", start);
    p.drain(0.3);  // the rest of the prompt and the cursor's last move
    double bytes = (double)(p.out.size() - start);
    // The prompt as shown: "... More (NN%) ... ".
    size_t e = p.out.find(") ... ", at);
    double prompt = e == std::string::npos ? 19 : (double)(e + 6 - at + 4);
    fig["page_bytes"] = bytes;
    fig["page_chars"] = chars + prompt;
    st.counters["bytes"] = bytes;
    st.counters["chars"] = chars + prompt;
    p.send("\x03");
    p.finish();
  }
}
BENCHMARK(BM_page_bytes)->Iterations(1);

// ---- repeated lines on a full screen ----------------------------------------

// A join cycle at the conference prompt: J, echoed, with an empty name
// brings the prompt back, so the same three lines come again and again: an
// empty one, the join prompt, and the conference prompt with the J.
const char* const joinline = "Conference/topic to join: ";
const char* const optionline = "Option? (ynq): ";

// The bytes the program writes for a line added at the bottom of a full
// screen when the lines repeat, against the characters of those lines, each
// with one for its line end: join cycles on a 25 x 80 terminal, 10 to fill
// the screen, then 30 counted.
void BM_repeat_bytes(benchmark::State& st) {
  std::string d = subdir("repeat");
  gen::Spec sp;
  sp.msgs = 10;
  gen::write(d + "/FROM.BIX", sp);
  const int fill = 10, counted = 30;
  for (auto _ : st) {
    Pty p(vynbin, d, 25, 80);
    size_t at = settled(p), from = 0;
    for (int i = 0; i < fill + counted; i++) {
      if (i == fill) from = at;
      p.send("J");
      at = p.wait(joinline, at) + strlen(joinline);
      p.send("\r");
      at = p.wait(optionline, at) + strlen(optionline);
      p.drain(0.02);  // the echo's cursor move
      at = p.out.size();
    }
    p.drain(0.3);
    at = p.out.size();
    fig["repeat_bytes"] = (double)(at - from) / (3 * counted);
    fig["repeat_chars"] = (double)(strlen(joinline) + strlen(optionline) + 1 + 3) / 3;
    fig["repeat_lines"] = 3 * counted;
    st.counters["bytes_a_line"] = fig["repeat_bytes"];
    p.send("\x03");
    p.finish();
  }
}
BENCHMARK(BM_repeat_bytes)->Iterations(1);

// ---- paging a long message, against less ------------------------------------

// Types a space whenever the program has shown what it shows and waits,
// until done appears after from; the bytes written from from on.
double paged(Pty& p, size_t from, const std::string& done) {
  for (int pages = 0; p.out.find(done, from) == std::string::npos; pages++) {
    p.drain(0.1);
    if (p.out.find(done, from) != std::string::npos) break;
    if (pages > 100) throw std::runtime_error("no \"" + done + "\" after 100 pages");
    p.send(" ");
  }
  p.drain(0.3);  // the prompt's last bytes and the cursor's last move
  return (double)(p.out.size() - from);
}

// A text as a less prompt shows it: its special characters escaped.
std::string lessprompt(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c && strchr("?:.%\\", c)) r += '\\';
    r += c;
  }
  return r;
}

// Where a paging prompt ("... More (") begins in out, from from on.
std::vector<size_t> moreprompts(const std::string& out, size_t from) {
  std::vector<size_t> at;
  for (size_t i = out.find("... More (", from); i != std::string::npos; i = out.find("... More (", i + 1))
    at.push_back(i);
  return at;
}

// The bytes a page step writes beyond the text of the lines it scrolls, over
// the steps made on a full screen: from paging prompt 1 to the last one,
// the step from prompt k to k + 1 scrolling the text lines that begin at
// first + step * (k - 1). The same for both programs: each step's "\r\n"
// after each line, and the prompt with its attributes and its erasing.
double scrolloverhead(const std::string& out, size_t from, const std::vector<std::string>& lines,
                      size_t first, size_t step, double* scrolled) {
  std::vector<size_t> at = moreprompts(out, from);
  if (at.size() < 4) throw std::runtime_error("too few paging prompts");
  double bytes = 0, chars = 0;
  *scrolled = 0;
  for (size_t k = 1; k + 1 < at.size(); k++) {
    std::string span = out.substr(at[k], at[k + 1] - at[k]);
    for (size_t i = first + step * (k - 1); i < first + step * k; i++) {
      if (i >= lines.size() || span.find(lines[i] + "\r\n") == std::string::npos)
        throw std::runtime_error("a page step does not scroll the lines expected");
      chars += (double)lines[i].size();
    }
    bytes += (double)span.size();
    *scrolled += (double)step;
  }
  return (bytes - chars) / *scrolled;
}

// The bytes of the row moves (ESC [ row d) in out from from on: how ncurses
// places rows where less writes line ends.
double rowmoves(const std::string& out, size_t from) {
  double n = 0;
  for (size_t i = out.find("\x1b[", from); i != std::string::npos; i = out.find("\x1b[", i + 1)) {
    size_t e = i + 2;
    while (e < out.size() && isdigit((unsigned char)out[e])) e++;
    if (e > i + 2 && e < out.size() && out[e] == 'd') n += (double)(e + 1 - i);
  }
  return n;
}

// A message of 200 body lines on a 25 x 80 terminal, paged with the space
// bar to its end. Counted: the bytes the program writes from the Y that shows
// it to its end-of-message prompt, and those of two runs of less -X on the
// same text (the rule, the message's lines and the empty line that ends it)
// on a pseudo-terminal of the same size, from its start to its last prompt:
//   same prompts  less shows what the program shows: it pages by the
//                 program's step (lines - 3 rows), its prompt between pages
//                 is the program's "... More (NN%) ... " with NN the percent
//                 of the lines shown, and at the end the program's
//                 end-of-message prompt, as the program wrote it; less shows
//                 them in standout, as the program does. Its first page is a
//                 whole screen (24 lines, the program's 22). The program's
//                 header line in reverse and its clear of the screen have no
//                 counterpart there, and ncurses places the rows of the first
//                 page, and of the second until the screen is full, with row
//                 moves where less writes line ends. Two figures: a line
//                 scrolled on a full screen, its text left out (each step
//                 scrolls the same number of lines in both), and the whole
//                 message.
//   plain         less as it comes: a screen of 24 lines a page, ":" between
//                 pages and "(END)" at the end. For information.
void BM_scroll_bytes(benchmark::State& st) {
  const int rows = 25, cols = 80;
  const size_t step = rows - 3;
  std::string d = subdir("scroll");
  std::vector<std::string> m = longmsg(d);
  std::vector<std::string> lines = {"=========================="};
  lines.insert(lines.end(), m.begin(), m.end());
  lines.push_back("");
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  {
    std::ofstream f(d + "/message.txt", std::ios::binary);
    f << text;
    if (!f.flush()) throw std::runtime_error("cannot write " + d + "/message.txt");
  }
  // less as it comes, without the user's options, history or input filter.
  unsetenv("LESS");
  unsetenv("LESSOPEN");
  unsetenv("LESSCLOSE");
  setenv("LESSHISTFILE", "-", 1);
  const std::string ask = "(ynq): ";
  for (auto _ : st) {
    Pty v(vynbin, d, rows, cols);
    size_t start = settled(v);
    v.send("Y");
    double vb = paged(v, start, ask);
    v.send("\x03");
    v.finish();
    size_t at = v.out.find(ask, start), from = v.out.rfind("End of ", at);
    if (from == std::string::npos || from < start)
      throw std::runtime_error("no end-of-message prompt from the program");
    std::string endtext = v.out.substr(from, at + ask.size() - from);
    if (endtext.find('\x1b') != std::string::npos)
      throw std::runtime_error("the end-of-message prompt is not one run of text: " + endtext);
    std::string prompt = "-Ps?e" + lessprompt(endtext) + ":" + lessprompt("... More (") + "%Pb\\%" +
                         lessprompt(") ... ") + ".";
    Pty s("less", d, rows, cols, {"-X", "-z" + std::to_string(step), prompt, "message.txt"});
    double sb = paged(s, 0, ask);
    s.send("q");
    s.finish();
    Pty l("less", d, rows, cols, {"-X", "message.txt"});
    double lb = paged(l, 0, "(END)");
    l.send("q");
    l.finish();
    // The program's first page holds step lines, that of less a screen less
    // one; the step after it is the first to begin on a full screen.
    double vn, sn;
    fig["line_vyn"] = scrolloverhead(v.out.substr(0, at), start, lines, 2 * step, step, &vn);
    fig["line_less_same"] = scrolloverhead(s.out, 0, lines, rows - 1 + step, step, &sn);
    fig["line_vyn_n"] = vn;
    fig["line_less_n"] = sn;
    fig["scroll_rowmoves"] = rowmoves(v.out.substr(0, at), start);
    fig["scroll_vyn"] = vb;
    fig["scroll_less_same"] = sb;
    fig["scroll_less"] = lb;
    fig["scroll_chars"] = (double)text.size();
    st.counters["vyn_bytes"] = vb;
    st.counters["less_same_prompts_bytes"] = sb;
    st.counters["less_bytes"] = lb;
    st.counters["vyn_line_bytes"] = fig["line_vyn"];
    st.counters["less_line_bytes"] = fig["line_less_same"];
  }
}
BENCHMARK(BM_scroll_bytes)->Iterations(1);

// ---- peak memory ------------------------------------------------------------

long cputicks(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t e = s.rfind(')');
  if (e == std::string::npos) return -1;
  std::istringstream in(s.substr(e + 2));
  std::string x;
  long ut = 0, stt = 0;
  for (int i = 3; i <= 15 && in >> x; i++) {
    if (i == 14) ut = atol(x.c_str());
    if (i == 15) stt = atol(x.c_str());
  }
  return ut + stt;
}

// A run that waits at the first prompt until the background scan is done,
// then quits without reading; the peak resident size in KB.
double peak_kb(const std::string& d) {
  Pty p(vynbin, d, 25, 80);
  size_t at = p.wait("Read now");
  for (long last = -2, now, i = 0; (now = cputicks(p.pid())) != last && i < 100; i++) {
    last = now;
    p.drain(0.3);
  }
  p.send("Q");
  at = p.wait("End of conferences", at);
  p.wait("? (ynq)", at);
  p.send("Q");
  struct rusage ru;
  if (p.finish(&ru) != 0) throw std::runtime_error("the run did not end with status 0");
  return (double)ru.ru_maxrss;
}

void BM_memory(benchmark::State& st) {
  std::string small = subdir("mem-1M"), big = subdir("mem-100M");
  gen::Spec s1, s2;
  s1.msgs = 715;    // about 1 MB
  s2.msgs = 71500;  // about 100 MB
  fig["mem_small_mb"] = (double)gen::write(small + "/FROM.BIX", s1) / 1e6;
  fig["mem_big_mb"] = (double)gen::write(big + "/FROM.BIX", s2) / 1e6;
  for (auto _ : st) {
    // The resident size of the shared libraries varies a little from run to
    // run: the median of five runs each, taken in turn.
    std::vector<double> va, vb;
    for (int i = 0; i < 5; i++) {
      va.push_back(peak_kb(small));
      vb.push_back(peak_kb(big));
    }
    std::sort(va.begin(), va.end());
    std::sort(vb.begin(), vb.end());
    double a = va[2], b = vb[2];
    fig["mem_small"] = a;
    fig["mem_big"] = b;
    st.counters["1MB_KB"] = a;
    st.counters["100MB_KB"] = b;
  }
  std::error_code ec;
  fs::remove_all(big, ec);
}
BENCHMARK(BM_memory)->Iterations(1);

// A figure and its ratio; a target of 0 marks a figure given for information.
void line(const char* what, const char* a, double va, const char* b, double vb, const char* unit,
          double ratio, double target, const char* bunit = nullptr) {
  int prec = strcmp(unit, "ms") == 0 || strstr(unit, " a ") ? 2 : 0;
  printf("%s: %s %.*f %s, %s %.*f %s, ratio %.2f", what, a, prec, va, unit, b, prec, vb, bunit ? bunit : unit,
         ratio);
  if (target > 0)
    printf(" (target <= %.2f)%s\n", target, ratio <= target ? "" : "  MISSED");
  else
    printf(" (for information, no target)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strncmp(argv[1], "--copy=", 7) == 0) return copychild(atoll(argv[1] + 7));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  printf("\n");
  char what[128];
  for (int k = 0; k < 2; k++) {
    std::string key = std::to_string(k);
    if (!fig.count("scan_vyn" + key)) continue;
    snprintf(what, sizeof what, "scan %d msgs%s (%.1f MB)", scanspec(k).msgs,
             k ? ", every one a comment" : "", fig["scan_bytes" + key] / 1e6);
    double v = fig["scan_vyn" + key], f = fig["scan_fgets" + key];
    char base[96];
    snprintf(base, sizeof base, "fgets loop with the same %.0f KB buffer", fig["inbuf"] / 1024);
    line(what, "vyn", v, base, f, "ms", v / f, 1.2);
    if (k == 0)
      line(what, "vyn", v, "fgets loop with the default buffer", fig["scan_fgets_dflt"], "ms",
           v / fig["scan_fgets_dflt"], 1.2);
  }
  if (fig.count("steps_bg")) {
    snprintf(what, sizeof what, "scan %d msgs, each a comment to the one before in its topic (%.1f MB)",
             chainspec().msgs, fig["steps_bytes"] / 1e6);
    double b = fig["steps_bg"], f = fig["steps_fg"];
    line(what, "one message a call (the background scan)", b, "the scanner's own loop", f, "ms", b / f, 1.3);
  }
  if (fig.count("search_vyn")) {
    snprintf(what, sizeof what, "S over the %d msgs of one conference/topic (%.1f MB) for \"%s\"",
             searchspec().msgs, fig["search_bytes"] / 1e6, absent);
    double v = fig["search_vyn"], c = fig["search_scan"];
    line(what, "vyn, found in none", v, "the scanner over the same messages", c, "ms", v / c, 1.5);
  }
  if (fig.count("bg_vyn")) {
    snprintf(what, sizeof what, "background scan of a %.0f MB capture, CPU", fig["bg_bytes"] / 1e6);
    double v = fig["bg_vyn"], c = fig["bg_scanner"];
    line(what, "vyn from the first prompt", v, "the scanner alone", c, "ms", v / c, 1.5);
  }
  if (fig.count("key_p99"))
    line("key answered while the background scan runs, 99th percentile of 200", "vyn", fig["key_p99"],
         "target", 10, "ms", fig["key_p99"] / 10, 1.0);
  for (int k = 0; k < 2; k++) {
    std::string key = std::to_string(k);
    if (!fig.count("update_vyn" + key)) continue;
    snprintf(what, sizeof what, "update 2000 kept msgs + rest (%.1f MB), median of %.0f runs",
             fig["update_bytes" + key] / 1e6, fig["update_runs" + key]);
    double v = fig["update_vyn" + key], c = fig["update_copy" + key];
    line(what, "vyn", v,
         "copy + fsync, the record, the rename over, the capture's and the record's deletes, each + fsync of "
         "the "
         "folder",
         c, "ms", v / c, 1.2);
  }
  for (int k = 0; k < 2; k++) {
    std::string key = std::to_string(k);
    if (!fig.count("backlog_vyn" + key)) continue;
    snprintf(what, sizeof what,
             "update of a backlog, %s line ends: all but one topic read, the capture's rest (%.1f MB of %.1f "
             "MB), median of %.0f runs",
             k ? "LF" : "CR LF", fig["backlog_bytes" + key] / 1e6, fig["backlog_capture" + key] / 1e6,
             fig["backlog_runs" + key]);
    double v = fig["backlog_vyn" + key], c = fig["backlog_copy" + key];
    line(what, "vyn", v, "the same copy and steps as the update line's", c, "ms", v / c, 1.25);
    printf(
        "  note: of vyn's %.1f ms, the normalisation of the capture's bytes takes %.1f ms (%.0f %%) and the "
        "checksum of the lines written %.1f ms (%.0f %%), each measured alone on the bytes a buffer at a "
        "time\n",
        v, fig["backlog_norm" + key], 100 * fig["backlog_norm" + key] / v, fig["backlog_sum" + key],
        100 * fig["backlog_sum" + key] / v);
  }
  if (fig.count("page_bytes"))
    line("one page to the terminal", "vyn", fig["page_bytes"], "text", fig["page_chars"], "bytes",
         fig["page_bytes"] / fig["page_chars"], 1.3, "chars");
  if (fig.count("scroll_vyn")) {
    double v = fig["scroll_vyn"];
    snprintf(what, sizeof what,
             "paging, a line scrolled on a full screen, its text left out (%.0f and %.0f lines)",
             fig["line_vyn_n"], fig["line_less_n"]);
    line(what, "vyn", fig["line_vyn"], "less -X with vyn's page step and prompts", fig["line_less_same"],
         "bytes a line", fig["line_vyn"] / fig["line_less_same"], 1.0);
    snprintf(what, sizeof what,
             "paging a 200-line message (%.0f chars) to its end, same prompts, vyn's first page "
             "placed by ncurses",
             fig["scroll_chars"]);
    line(what, "vyn", v, "less -X with vyn's page step and prompts", fig["scroll_less_same"], "bytes",
         v / fig["scroll_less_same"], 1.02);
    printf(
        "  note: %.0f of vyn's bytes are ncurses's row moves (ESC [ row d) on the first page"
        " and until the screen is full, where less writes line ends\n",
        fig["scroll_rowmoves"]);
    snprintf(what, sizeof what, "paging a 200-line message (%.0f chars) to its end, plain less",
             fig["scroll_chars"]);
    line(what, "vyn", v, "less -X with its own \":\" and (END)", fig["scroll_less"], "bytes",
         v / fig["scroll_less"], 0);
  }
  if (fig.count("repeat_bytes")) {
    snprintf(what, sizeof what,
             "a line added at the bottom of a full screen, the same lines again and again (%.0f lines)",
             fig["repeat_lines"]);
    line(what, "vyn", fig["repeat_bytes"], "its characters", fig["repeat_chars"], "bytes a line",
         fig["repeat_bytes"] / fig["repeat_chars"], 1.1, "chars a line");
  }
  if (fig.count("mem_big")) {
    double a = fig["mem_small"], b = fig["mem_big"];
    char sa[32], sb[32];
    snprintf(sa, sizeof sa, "%.0f MB capture", fig["mem_small_mb"]);
    snprintf(sb, sizeof sb, "%.0f MB capture", fig["mem_big_mb"]);
    line("peak memory", sa, a, sb, b, "KB", std::max(a, b) / std::min(a, b), 1.05);
  }
  return 0;
}
