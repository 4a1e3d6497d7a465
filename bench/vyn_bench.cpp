// Benchmarks of VYN against baselines measured in the same run:
//   scan      the scanner over a 2000-message capture (and over one in which
//             every message is a comment) vs. a plain fgets loop whose stream
//             has the same buffer as the program's input streams
//   update    the update of the real program vs. one read/write loop with the
//             update's durability steps (fsync, rename, fsync of the folder,
//             delete of the capture), both timed from a key on a terminal to
//             "Done."
//   page      bytes the real program writes to a terminal for one page vs.
//             the characters of that page's text
//   memory    peak resident size of a run on a 1 MB and on a 100 MB capture
// The last lines printed give each figure as a ratio with its target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "console.h"
#include "gen.h"
#include "platform.h"
#include "pty.h"
#include "vyn.h"

namespace {

namespace fs = std::filesystem;

// A console that shows nothing: the scanner needs one only for its errors.
class NullConsole : public Console {
 public:
  int rows() override { return 25; }
  int cols() override { return 80; }
  int start_attr() override { return 7; }
  void put(int, int) override {}
  void place(int, int) override {}
  void scroll(int, int, int, int, int, int) override {}
  bool key_waiting(bool) override { return false; }
  int read_key() override { return 0; }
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

// One scan of the file as the program makes it, to the end; its time in ms.
double scan_vyn(const std::string& p, int msgs) {
  static rne rn[RNMAX];
  static int ccnt[CNMAX];
  static cnam_t cname[CNMAX];
  static NullConsole nc;
  con = &nc;
  auto t0 = Pty::clock::now();
  vyn_reset();
  vynf_reset();
  prn = rn;
  pcnam = cname;
  pccnt = ccnt;
  fili = fopen(p.c_str(), "rb");
  pfinbuf(fili, 1);  // as the program opens it
  filf = nullptr;
  while (getrns(1, rn, cname, ccnt)) {
  }
  fclose(fili);
  fili = nullptr;
  auto t1 = Pty::clock::now();
  if (rncnt != msgs || !confdn) throw std::runtime_error("the scan did not reach the end");
  return ms(t0, t1);
}

// The baseline: every line of the file through fgets in 98-byte reads, as
// the line reader reads; with bigbuf the stream has the program's buffer.
double scan_fgets(const std::string& p, bool bigbuf) {
  auto t0 = Pty::clock::now();
  FILE* f = fopen(p.c_str(), "rb");
  if (bigbuf) pfinbuf(f, 1);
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
  pfinbuf(f, 1);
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

// ---- update -----------------------------------------------------------------

const char* const vynbin = VYN_BIN;

void copyfile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The conference file: 2001 messages, of which the run reads one, so that
// the update keeps 2000 (1999 from the index, one the full index never
// took); the capture: 200 messages, never scanned, all copied as the rest.
const std::string& updatedir() {
  static std::string d;
  if (d.empty()) {
    d = subdir("update-src");
    gen::Spec c;
    c.msgs = 2001;
    gen::write(d + "/CONF.BIX", c);
    gen::Spec f;
    f.msgs = 200;
    f.first_num = 5000;
    gen::write(d + "/FROM.BIX", f);
  }
  return d;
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
std::string updaterun() {
  const std::string& src = updatedir();
  std::string d = subdir("update-run");
  copyfile(src + "/CONF.BIX", d + "/CONF.BIX");
  copyfile(src + "/FROM.BIX", d + "/FROM.BIX");
  flushed(d + "/CONF.BIX");
  flushed(d + "/FROM.BIX");
  flushed(d);
  return d;
}

// One update by the real program, from the key that starts it to "Done.";
// its time in ms. bytes gets the size of the conference file written.
double update_vyn(int64_t& bytes) {
  std::string d = updaterun();
  // Tall enough that the message read needs no paging.
  Pty p(vynbin, d, 60, 80);
  size_t at = p.wait("Read now");
  p.send("Y");
  at = p.wait("Next? (ynq)", at);
  p.send("Q");
  at = p.wait("Revisit", at);
  p.send("Q");
  at = p.wait("Purge read messages", at);
  p.send("Q");
  at = p.wait("Update CONF.BIX? (Y/N)", at);
  p.drain(0.05);
  auto t0 = Pty::clock::now();
  p.send("Y");
  p.wait("Done.", at);
  auto t1 = Pty::clock::now();
  if (p.finish() != 0 || fs::exists(d + "/FROM.BIX") || fs::exists(d + "/CONF.$$$"))
    throw std::runtime_error("the update failed");
  bytes = (int64_t)fs::file_size(d + "/CONF.BIX");
  return ms(t0, t1);
}

// The baseline: as many bytes from the same input files into a new file,
// with one read/write loop, and the update's steps that make it safe: the
// new file flushed to disk, renamed over the conference file, the folder
// flushed, the capture deleted. Done in the current directory by a process
// of its own on a terminal, when a key comes, as the update is.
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
  static char b[1 << 16];
  int out = open("CONF.$$$", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  bool ok = out >= 0;
  int64_t done = 0;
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
  ok = ok && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename("CONF.$$$", "CONF.BIX") == 0;
  int dir = open(".", O_RDONLY | O_DIRECTORY);
  ok = ok && dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  ok = ok && unlink("FROM.BIX") == 0 && done == want;
  printf("Done.\r\n");
  fflush(stdout);
  tcsetattr(0, TCSANOW, &t);
  return ok ? 0 : 1;
}

// The baseline timed as the update: from the key that starts it to "Done.".
double update_copy(int64_t want) {
  std::string d = updaterun();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the benchmark program");
  self[n] = 0;
  Pty p(self, d, 60, 80, "--copy=" + std::to_string(want));
  size_t at = p.wait("Copy? ");
  p.drain(0.05);
  auto t0 = Pty::clock::now();
  p.send("Y");
  p.wait("Done.", at);
  auto t1 = Pty::clock::now();
  if (p.finish() != 0 || fs::exists(d + "/FROM.BIX") || fs::exists(d + "/CONF.$$$") ||
      (int64_t)fs::file_size(d + "/CONF.BIX") != want)
    throw std::runtime_error("the copy failed");
  return ms(t0, t1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The program and the copy in turn; the figure is each one's median, as a
// flush to disk now and then takes much longer than usual.
void BM_update(benchmark::State& st) {
  std::vector<double> v, c;
  for (auto _ : st) {
    int64_t bytes = 0;
    double t = update_vyn(bytes);
    st.SetIterationTime(t / 1e3);
    v.push_back(t);
    c.push_back(update_copy(bytes));
    fig["update_bytes"] = (double)bytes;
  }
  fig["update_vyn"] = median(v);
  fig["update_copy"] = median(c);
  fig["update_vyn_min"] = *std::min_element(v.begin(), v.end());
  fig["update_copy_min"] = *std::min_element(c.begin(), c.end());
  st.counters["vyn_min"] = fig["update_vyn_min"];
  st.counters["copy_min"] = fig["update_copy_min"];
  st.counters["vyn_ms"] = fig["update_vyn"];
  st.counters["copy_ms"] = fig["update_copy"];
}
BENCHMARK(BM_update)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

// ---- one page on the terminal ---------------------------------------------

void BM_page_bytes(benchmark::State& st) {
  std::string d = subdir("page");
  gen::Spec sp;
  sp.msgs = 10;
  sp.first_body = 200;
  gen::write(d + "/FROM.BIX", sp);
  // The first page of the first message on a 25-row screen: the separator
  // line, the header line and 20 more lines, then the paging prompt.
  uint32_t seed = 12345;
  std::vector<std::string> m = gen::message(sp, 0, seed);
  double chars = 26 + 1;
  for (int i = 0; i <= 20; i++) chars += (double)m[(size_t)i].size() + 1;
  for (auto _ : st) {
    Pty p(vynbin, d, 25, 80);
    p.wait("Read now");
    p.drain(0.3);
    size_t start = p.out.size();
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

void line(const char* what, const char* a, double va, const char* b, double vb, const char* unit,
          double ratio, double target, const char* bunit = nullptr) {
  int prec = strcmp(unit, "ms") == 0 ? 2 : 0;
  printf("%s: %s %.*f %s, %s %.*f %s, ratio %.2f (target <= %.2f)%s\n", what, a, prec, va, unit, b,
         prec, vb, bunit ? bunit : unit, ratio, target, ratio <= target ? "" : "  MISSED");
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
  if (fig.count("update_vyn")) {
    snprintf(what, sizeof what, "update 2000 kept msgs + rest (%.1f MB)", fig["update_bytes"] / 1e6);
    double v = fig["update_vyn"], c = fig["update_copy"];
    line(what, "vyn", v, "copy + fsync + rename + fsync of the folder + delete", c, "ms", v / c, 1.5);
  }
  if (fig.count("page_bytes"))
    line("one page to the terminal", "vyn", fig["page_bytes"], "text", fig["page_chars"], "bytes",
         fig["page_bytes"] / fig["page_chars"], 1.3, "chars");
  if (fig.count("mem_big")) {
    double a = fig["mem_small"], b = fig["mem_big"];
    char sa[32], sb[32];
    snprintf(sa, sizeof sa, "%.0f MB capture", fig["mem_small_mb"]);
    snprintf(sb, sizeof sb, "%.0f MB capture", fig["mem_big_mb"]);
    line("peak memory", sa, a, sb, b, "KB", std::max(a, b) / std::min(a, b), 1.05);
  }
  return 0;
}
