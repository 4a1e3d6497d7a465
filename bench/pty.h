// The real program on a pseudo-terminal of its own: everything it writes is
// kept, keys are typed into it, and its end gives its status and resources.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

class Pty {
 public:
  using clock = std::chrono::steady_clock;
  std::string out;  // every byte the program wrote so far

  // Starts bin in dir on a terminal of rows x cols, TERM=xterm-256color,
  // with args as its arguments; a bin without a slash is looked for along PATH.
  Pty(const std::string& bin, const std::string& dir, int rows = 25, int cols = 80,
      const std::vector<std::string>& args = {}) {
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      execvp(bin.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int pid() const { return pid_; }

  // CPU time the program has used, in ns, from the scheduler's account:
  // exact while it sleeps, up to a clock tick behind while it runs.
  int64_t cpu_ns() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/schedstat");
    long long ns = -1;
    if (!(f >> ns)) throw std::runtime_error("cannot read the program's CPU time");
    return ns;
  }

  // Its state: 'R' running or ready to run, 'S' asleep (waiting for a key).
  char state() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t e = s.rfind(')');
    return e == std::string::npos || e + 2 >= s.size() ? '?' : s[e + 2];
  }

  // Reads on until the program sleeps with its CPU time unchanged over
  // 20 ms: it waits for a key with nothing left to do. Its CPU time then.
  int64_t at_rest(double secs = 30) {
    auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(secs));
    for (int64_t last = -1;;) {
      drain(0.02);
      int64_t now = cpu_ns();
      if (now == last && state() == 'S') return now;
      if (clock::now() >= end) throw std::runtime_error("the program does not come to rest");
      last = now;
    }
  }

  void send(const std::string& keys) {
    if (::write(fd_, keys.data(), keys.size()) != (ssize_t)keys.size())
      throw std::runtime_error("cannot type into the terminal");
  }

  // Reads until text appears in the output at or after from; its position.
  // An empty text: until anything has been written after from. Fails when
  // the program ends or secs pass first.
  size_t wait(const std::string& text, size_t from = 0, double secs = 30) {
    auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(secs));
    for (;;) {
      size_t at = text.empty() ? (out.size() > from ? from : std::string::npos) : out.find(text, from);
      if (at != std::string::npos) return at;
      if (!readsome(100) && (eof_ || clock::now() >= end))
        throw std::runtime_error("no \"" + text + "\" from the program; it wrote:\n" + tail());
    }
  }

  // Reads on until the program has written nothing for quiet seconds.
  void drain(double quiet) {
    while (readsome((int)(quiet * 1000)) && !eof_) {
    }
  }

  // Waits for the end; the exit status (128 + n for signal n). ru gets its resources.
  int finish(struct rusage* ru = nullptr) {
    drain(0.05);
    struct rusage r = {};
    int st = 0;
    if (wait4(pid_, &st, 0, &r) < 0) throw std::runtime_error("wait4 failed");
    ended_ = true;
    if (ru) *ru = r;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool eof_ = false;

  // One read within ms; false when nothing came (time out or the end).
  bool readsome(int ms) {
    if (eof_) return false;
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char b[65536];
    ssize_t n = read(fd_, b, sizeof b);
    if (n <= 0) {
      eof_ = true;  // EIO once the program and its terminal are gone
      return false;
    }
    out.append(b, (size_t)n);
    return true;
  }

  std::string tail() const { return out.size() > 2000 ? out.substr(out.size() - 2000) : out; }
};
