// Benchmarks of VYN against baselines measured in the same run:
//   scan      the scanner over a 2000-message capture vs. a plain fgets loop
//   update    the update of the real program vs. one read/write loop (+ fsync)
//   page      bytes the real program writes to a terminal for one page vs.
//             the characters of that page's text
//   memory    peak resident size of a run on a 1 MB and on a 100 MB capture
// The last lines printed give each figure as a ratio with its target.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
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

const gen::Spec scanspec{};  // 2000 messages, about 3 MB

const std::string& scanfile() {
  static std::string p;
  if (p.empty()) {
    p = work().path("scan.BIX");
    fig["scan_bytes"] = (double)gen::write(p, scanspec);
  }
  return p;
}

void BM_scan_vyn(benchmark::State& st) {
  static rne rn[RNMAX];
  static int ccnt[CNMAX];
  static cnam_t cname[CNMAX];
  static NullConsole nc;
  const std::string& p = scanfile();
  con = &nc;
  for (auto _ : st) {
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
    if (rncnt != scanspec.msgs || !confdn) st.SkipWithError("the scan did not reach the end");
  }
}
BENCHMARK(BM_scan_vyn)->Unit(benchmark::kMillisecond);

// The line reader alone over the same file: what the scanner costs on top.
void BM_scan_getlin(benchmark::State& st) {
  const std::string& p = scanfile();
  static char c[LBIG];
  for (auto _ : st) {
    FILE* f = fopen(p.c_str(), "rb");
    pfinbuf(f, 1);
    long n = 0;
    while (getlin(c, f)) n++;
    benchmark::DoNotOptimize(n);
    fclose(f);
  }
}
BENCHMARK(BM_scan_getlin)->Unit(benchmark::kMillisecond);

void BM_scan_fgets(benchmark::State& st) {
  const std::string& p = scanfile();
  for (auto _ : st) {
    FILE* f = fopen(p.c_str(), "rb");
    char b[100];
    long n = 0;
    while (fgets(b, 99, f)) n++;
    benchmark::DoNotOptimize(n);
    fclose(f);
  }
}
BENCHMARK(BM_scan_fgets)->Unit(benchmark::kMillisecond);

// The same loop with the program's input buffer: how much of the figure the
// buffer makes.
void BM_scan_fgets_bigbuf(benchmark::State& st) {
  const std::string& p = scanfile();
  for (auto _ : st) {
    FILE* f = fopen(p.c_str(), "rb");
    pfinbuf(f, 1);
    char b[100];
    long n = 0;
    while (fgets(b, 99, f)) n++;
    benchmark::DoNotOptimize(n);
    fclose(f);
  }
}
BENCHMARK(BM_scan_fgets_bigbuf)->Unit(benchmark::kMillisecond);

// ---- update -----------------------------------------------------------------

const char* const vynbin = VYN_BIN;

double secs(Pty::clock::time_point a, Pty::clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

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

void BM_update_vyn(benchmark::State& st) {
  const std::string& src = updatedir();
  for (auto _ : st) {
    std::string d = subdir("update-run");
    copyfile(src + "/CONF.BIX", d + "/CONF.BIX");
    copyfile(src + "/FROM.BIX", d + "/FROM.BIX");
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
    st.SetIterationTime(secs(t0, t1));
    if (p.finish() != 0 || fs::exists(d + "/FROM.BIX")) st.SkipWithError("the update failed");
    fig["update_bytes"] = (double)fs::file_size(d + "/CONF.BIX");
  }
}
BENCHMARK(BM_update_vyn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same number of bytes from the same input files into a new file, with
// one read/write loop, flushed to disk as the update does.
void BM_update_copy(benchmark::State& st) {
  const std::string& src = updatedir();
  if (!fig.count("update_bytes")) {
    st.SkipWithError("run after BM_update_vyn");
    return;
  }
  int64_t want = (int64_t)fig["update_bytes"];
  static char b[65536];
  for (auto _ : st) {
    std::string d = subdir("update-run");
    copyfile(src + "/CONF.BIX", d + "/CONF.BIX");
    copyfile(src + "/FROM.BIX", d + "/FROM.BIX");
    auto t0 = Pty::clock::now();
    int out = open((d + "/COPY").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int64_t done = 0;
    for (const char* n : {"/CONF.BIX", "/FROM.BIX"}) {
      int in = open((d + n).c_str(), O_RDONLY);
      ssize_t k;
      while (done < want && (k = read(in, b, sizeof b)) > 0) {
        if (k > want - done) k = (ssize_t)(want - done);
        if (write(out, b, (size_t)k) != k) st.SkipWithError("write failed");
        done += k;
      }
      close(in);
    }
    fsync(out);
    close(out);
    auto t1 = Pty::clock::now();
    st.SetIterationTime(secs(t0, t1));
  }
}
BENCHMARK(BM_update_copy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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

// Keeps the time per iteration of every benchmark, as it prints them.
class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

double get(const std::map<std::string, double>& m, const std::string& prefix) {
  for (auto& [k, v] : m)
    if (k.compare(0, prefix.size(), prefix) == 0) return v;
  return NAN;
}

void line(const char* what, const char* a, double va, const char* b, double vb, const char* unit,
          double ratio, double target, const char* bunit = nullptr) {
  int prec = strcmp(unit, "ms") == 0 ? 2 : 0;
  printf("%s: %s %.*f %s, %s %.*f %s, ratio %.2f (target <= %.2f)%s\n", what, a, prec, va, unit, b,
         prec, vb, bunit ? bunit : unit, ratio, target, ratio <= target ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();

  printf("\n");
  double sv = get(rep.ms, "BM_scan_vyn"), sf = get(rep.ms, "BM_scan_fgets");
  char what[128];
  snprintf(what, sizeof what, "scan %d msgs (%.1f MB)", scanspec.msgs, fig["scan_bytes"] / 1e6);
  if (!std::isnan(sv) && !std::isnan(sf)) line(what, "vyn", sv, "fgets", sf, "ms", sv / sf, 1.5);
  double uv = get(rep.ms, "BM_update_vyn"), uc = get(rep.ms, "BM_update_copy");
  snprintf(what, sizeof what, "update 2000 kept msgs + rest (%.1f MB)", fig["update_bytes"] / 1e6);
  if (!std::isnan(uv) && !std::isnan(uc))
    line(what, "vyn", uv, "read/write+fsync", uc, "ms", uv / uc, 3);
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
