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
#include <cstdlib>
#include <stdexcept>
#include <string>

class Pty {
 public:
  using clock = std::chrono::steady_clock;
  std::string out;  // every byte the program wrote so far

  // Starts bin in dir on a terminal of rows x cols, TERM=xterm-256color,
  // with arg as its one argument when it is not empty.
  Pty(const std::string& bin, const std::string& dir, int rows = 25, int cols = 80,
      const std::string& arg = "") {
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      if (arg.empty())
        execl(bin.c_str(), bin.c_str(), (char*)nullptr);
      else
        execl(bin.c_str(), bin.c_str(), arg.c_str(), (char*)nullptr);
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

  void send(const std::string& keys) {
    if (::write(fd_, keys.data(), keys.size()) != (ssize_t)keys.size())
      throw std::runtime_error("cannot type into the terminal");
  }

  // Reads until text appears in the output at or after from; its position.
  size_t wait(const std::string& text, size_t from = 0, double secs = 30) {
    auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                  std::chrono::duration<double>(secs));
    for (;;) {
      size_t at = out.find(text, from);
      if (at != std::string::npos) return at;
      if (clock::now() >= end || !readsome(100))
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
