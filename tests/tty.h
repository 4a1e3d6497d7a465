// Terminal-test harness: the real program in a detached tmux session on a
// socket of its own, keys sent with send-keys, the screen read with
// capture-pane, and file helpers to prove what a run did to its directory.
//
//   tty::Scratch d;                      // fresh directory, removed afterwards
//   tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
//   auto before = tty::snapshot(d.dir);
//   Tty t(25, 80);
//   t.start(d.dir);                      // VYN_BIN in d.dir, TERM=xterm-256color
//   ASSERT_TRUE(t.wait("Read now")) << t.screen();
//   t.key("C-c");
//   EXPECT_EQ(t.waitexit(), 130);
//   EXPECT_EQ(tty::changes(before, d.dir), "");
//
// A VYN.CFG in the user's settings folder plays no part: XDG_CONFIG_HOME
// names an empty folder of the harness unless env sets it.
//
// The pane runs a small shell that starts the program and writes its exit
// status into the harness's own directory; pid() is the program (the
// shell's child). The pane stays after the end (remain-on-exit, with tmux's
// "Pane is dead" line switched off), so the screen the program left behind
// can still be read. The shell and the program form an orphaned process
// group, in which the kernel drops the stop of Ctrl-Z: a test of suspending
// needs an interactive shell in the pane.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tty {

inline std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writefile(const std::string& name, const std::string& body) {
  std::ofstream f(name, std::ios::binary);
  f << body;
  if (!f) throw std::runtime_error("cannot write " + name);
}

inline void copyfile(const std::string& from, const std::string& to) {
  std::ifstream f(from, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + from);
  writefile(to, readfile(from));
}

inline bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// A file of the source tree, e.g. src("data/vynerr.msg").
inline std::string src(const std::string& rel) { return std::string(VYN_SRC) + "/" + rel; }

// Every regular file of a directory tree: relative name -> contents.
using Files = std::map<std::string, std::string>;

inline Files snapshot(const std::string& dir) {
  Files fs;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      fs[std::filesystem::relative(e.path(), dir).string()] = readfile(e.path().string());
  return fs;
}

// What differs between a snapshot and the directory now, one name a line:
// "changed NAME", "new NAME", "gone NAME"; empty when byte for byte the same.
inline std::string changes(const Files& before, const std::string& dir) {
  Files now = snapshot(dir);
  std::string out;
  for (auto& [n, body] : before) {
    auto it = now.find(n);
    if (it == now.end())
      out += "gone " + n + "\n";
    else if (it->second != body)
      out += "changed " + n + "\n";
  }
  for (auto& [n, body] : now)
    if (!before.count(n)) out += "new " + n + "\n";
  return out;
}

// A scratch directory under /tmp, removed with everything in it at the end.
class Scratch {
 public:
  std::string dir;
  Scratch() {
    umask(022);  // a VYN.CFG made here is the user's alone, whatever the caller's umask
    char t[] = "/tmp/vyn-tty-XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error("mkdtemp failed");
    dir = t;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Runs a command without a shell; its standard output and exit status.
inline int runcmd(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::vector<char*> av;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  int fd[2];
  if (pipe(fd)) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
  posix_spawn_file_actions_addclose(&fa, fd[0]);
  posix_spawn_file_actions_addclose(&fa, fd[1]);
  pid_t pid;
  int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd[1]);
  std::string s;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fd[0], buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
  close(fd[0]);
  if (rc) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = s;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Quotes a word for sh.
inline std::string shq(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The first non-empty text line of the message at offset in an error-message
// file, as an 80-column screen shows it.
inline std::string errtext(const std::string& file, long offset) {
  std::string all = readfile(file), line;
  if ((size_t)offset >= all.size()) return "";
  std::istringstream in(all.substr((size_t)offset));
  std::getline(in, line);  // the header: the count of text lines
  int n = atoi(line.c_str());
  for (int i = 0; i < n && std::getline(in, line); i++) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) return line.size() > 80 ? line.substr(0, 80) : line;
  }
  return "";
}

// What runs a command as a user without special rights: empty when the tests
// run as such a user already; as root (who reads and writes every file),
// setpriv to the user nobody, whose files these tests never touch. False
// when root has no way to drop its rights here.
inline bool unprivileged(std::string* prefix) {
  prefix->clear();
  if (geteuid() != 0) return true;
  std::string out;
  if (runcmd({"sh", "-c", "command -v setpriv && id -u nobody && id -g nobody"}, &out) != 0) return false;
  std::istringstream in(out);
  std::string cmd, uid, gid;
  in >> cmd >> uid >> gid;
  *prefix = cmd + " --reuid=" + uid + " --regid=" + gid + " --clear-groups";
  return true;
}

inline void nap(double secs) { std::this_thread::sleep_for(std::chrono::duration<double>(secs)); }

}  // namespace tty

// One run of the program in a terminal of rows x cols.
class Tty {
 public:
  explicit Tty(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    static int count = 0;
    sock_ = "vyn-tty-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    char t[] = "/tmp/vyn-tmux-XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error("mkdtemp failed");
    own_ = t;
    // status off: the pane is the whole window; an empty remain-on-exit-format
    // keeps tmux from writing its own line into the dead pane.
    tty::writefile(own_ + "/tmux.conf",
                   "set -g remain-on-exit on\n"
                   "set -g remain-on-exit-format ''\n"
                   "set -g status off\n"
                   "set -g history-limit 0\n");
  }
  ~Tty() {
    if (started_) {
      int p = pid_ > 0 ? pid_ : findpid();
      tmux({"kill-server"});  // a hangup for the program
      // A program that survives its hangup is ended here, by its own id.
      for (int i = 0; p > 0 && alive(p) && i < 20; i++) tty::nap(0.05);
      if (p > 0 && alive(p)) kill(p, SIGKILL);
    }
    std::error_code ec;
    std::filesystem::remove_all(own_, ec);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  // Runs VYN_BIN with args (shell words) in dir; env: extra VAR=value shell
  // words, applied after TERM=xterm-256color so that they can replace it.
  // A shell waits for the program and writes its status into a file of the
  // harness (not into dir): tmux itself does not always notice a pane's end.
  // The shell outlives the signals that the terminal sends the program.
  // Sanitizer reports end with their own status (99, 98), never the 1 of a
  // fatal error of the program.
  void start(const std::string& dir, const std::string& args = "", const std::string& env = "") {
    if (started_) throw std::logic_error("Tty::start called twice");
    std::string san =
        "ASAN_OPTIONS=" + tty::shq("exitcode=99:" + envget("ASAN_OPTIONS")) +
        " UBSAN_OPTIONS=" + tty::shq("exitcode=98:print_stacktrace=1:" + envget("UBSAN_OPTIONS"));
    std::string st = tty::shq(own_ + "/status"), tmp = tty::shq(own_ + "/status.tmp");
    std::string bin = VYN_BIN;
    if (!as_.empty()) {
      // The other user may not reach the build tree (a checkout in a private
      // folder): it runs a copy in the harness's folder, which it may enter.
      bin = own_ + "/vyn";
      std::filesystem::copy_file(VYN_BIN, bin, std::filesystem::copy_options::overwrite_existing);
      if (chmod(bin.c_str(), 0755) != 0 || chmod(own_.c_str(), 0711) != 0)
        throw std::runtime_error("cannot share the program with " + as_);
    }
    std::string cmd = "trap : INT QUIT TSTP HUP TERM; " + as_ + " env " + san + " TERM=xterm-256color " +
                      noconfig() + " " + env + " " + wrap + " " + tty::shq(bin) + " " + args +
                      "\necho $? > " + tmp + " && mv " + tmp + " " + st;
    int rc =
        runcmd_tmux({"-f", own_ + "/tmux.conf", "new-session", "-d", "-s", "t", "-x", std::to_string(cols_),
                     "-y", std::to_string(rows_), "-c", dir, "/bin/sh", "-c", cmd});
    if (rc != 0) throw std::runtime_error("tmux new-session failed");
    started_ = true;
  }

  // Runs an interactive shell (sh -i, with job control) in dir in place of
  // the program, for tests that type command lines: $VYN names the program,
  // and the prompt is "$ ". env as for start. No status file is written
  // (status() stays -1); pid() is the shell's child found first, which is
  // the program while it is the one command running.
  void startsh(const std::string& dir, const std::string& env = "") {
    if (started_) throw std::logic_error("Tty::start called twice");
    std::string san =
        "ASAN_OPTIONS=" + tty::shq("exitcode=99:" + envget("ASAN_OPTIONS")) +
        " UBSAN_OPTIONS=" + tty::shq("exitcode=98:print_stacktrace=1:" + envget("UBSAN_OPTIONS"));
    std::string cmd = "exec env " + san + " TERM=xterm-256color PS1='$ ' ENV= VYN=" + tty::shq(VYN_BIN) +
                      " " + noconfig() + " " + env + " /bin/sh -i";
    int rc =
        runcmd_tmux({"-f", own_ + "/tmux.conf", "new-session", "-d", "-s", "t", "-x", std::to_string(cols_),
                     "-y", std::to_string(rows_), "-c", dir, "/bin/sh", "-c", cmd});
    if (rc != 0) throw std::runtime_error("tmux new-session failed");
    started_ = true;
  }

  // A command that the program runs under, before start: unprivileged's.
  void as(const std::string& prefix) {
    if (started_) throw std::logic_error("Tty::as after start");
    as_ = prefix;
  }

  // Shell words that start the program for start(), the program's name and
  // arguments after them: a tracer that runs it.
  std::string wrap;

  // A line for tmux's configuration, before start: "set -g alternate-screen off".
  void conf(const std::string& line) {
    if (started_) throw std::logic_error("Tty::conf after start");
    std::ofstream(own_ + "/tmux.conf", std::ios::app) << line << "\n";
  }

  // The cursor's position as "row,col" (0,0 is the top left).
  std::string cursor() {
    std::string out;
    tmux({"display-message", "-p", "-t", "t", "#{cursor_y},#{cursor_x}"}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Types text as it is (send-keys -l).
  void send(const std::string& literal) { tmux({"send-keys", "-t", "t", "-l", "--", literal}); }
  // Presses one tmux key: "Enter", "BSpace", "Escape", "Tab", "C-c", "Up" ...
  // Writes text straight to the terminal, as another program (a wall
  // message) would, behind the program's back.
  void scribble(const std::string& text) {
    std::string tty;
    tmux({"display-message", "-p", "-t", "t", "#{pane_tty}"}, &tty);
    while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
    std::ofstream f(tty);
    f << text;
  }
  void key(const std::string& tmuxkey) { tmux({"send-keys", "-t", "t", tmuxkey}); }

  // The visible pane, one line per row, trailing blanks dropped.
  std::string screen() {
    std::string s;
    tmux({"capture-pane", "-p", "-t", "t"}, &s);
    return s;
  }
  // The same with the cells' attributes as SGR escape sequences (capture-pane
  // -e): "\033[7m" starts reverse video.
  std::string screenesc() {
    std::string s;
    tmux({"capture-pane", "-p", "-e", "-t", "t"}, &s);
    return s;
  }
  // One row of the screen (0 is the top); empty past the end.
  std::string row(int r) {
    std::istringstream in(screen());
    std::string l;
    for (int i = 0; std::getline(in, l); i++)
      if (i == r) return l;
    return "";
  }

  // Polls the screen every 50 ms until it holds text; false on timeout, or
  // soon after the program has ended without showing it. A terminal cannot
  // show blanks at the end of a line, so the text's are not looked for.
  bool wait(const std::string& text, double secs = 10) {
    std::string want = trimlines(text);
    auto end = deadline(secs);
    for (bool over = false;;) {
      if (screen().find(want) != std::string::npos) return true;
      if (clock::now() >= end) return false;
      // Output written just before the end may reach the pane a moment later.
      if (!over && status() != -1) {
        over = true;
        end = std::min(end, deadline(0.5));
      }
      tty::nap(0.05);
    }
  }

  // The program's exit status once it has ended (128 + n when signal n
  // killed it); -1 if it is still running after secs.
  // Once it has ended, the screen it left is complete.
  int waitexit(double secs = 10) {
    for (auto end = deadline(secs);;) {
      int st = status();
      if (st != -1) {
        // tmux marks the pane dead once it has read the terminal's last output.
        for (auto e = deadline(1); !dead() && clock::now() < e;) tty::nap(0.02);
        return st;
      }
      if (clock::now() >= end) return -1;
      tty::nap(0.05);
    }
  }
  // The exit status now, -1 while the program runs.
  int status() {
    std::string s = tty::readfile(own_ + "/status");
    return s.empty() ? -1 : atoi(s.c_str());
  }

  // The program's process id (the child of the pane's shell), found within
  // 5 s of the start; -1 when there is none (not yet, or no longer).
  int pid() {
    if (pid_ > 0 && alive(pid_)) return pid_;
    if (pid_ > 0) return -1;
    for (auto end = deadline(5); (pid_ = findpid()) <= 0 && status() == -1;) {
      if (clock::now() >= end) break;
      tty::nap(0.02);
    }
    return pid_ > 0 ? pid_ : -1;
  }

  // CPU time the program has used so far, user + system, in clock ticks;
  // -1 when it is gone.
  long cputicks() {
    int p = pid();
    if (p <= 0) return -1;
    std::string s = tty::readfile("/proc/" + std::to_string(p) + "/stat");
    size_t e = s.rfind(')');
    if (e == std::string::npos) return -1;
    std::istringstream in(s.substr(e + 2));
    std::string f;
    long ut = 0, st = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && in >> f; i++) {
      if (i == 3 && f == "Z") return -1;
      if (i == 14) ut = atol(f.c_str());
      if (i == 15) st = atol(f.c_str());
    }
    return ut + st;
  }

  // Takes the terminal away, as a line that drops would: the tmux server
  // ends and the pane's terminal with it. The program gets no signal from
  // this (the pane's shell, its session leader, ignores the hangup): its
  // reads of the terminal fail. status() still tells how it ended.
  void hangup() { tmux({"kill-server"}); }

  // Changes the terminal's size; the program sees SIGWINCH.
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  using clock = std::chrono::steady_clock;
  int rows_, cols_;
  int pid_ = 0;
  bool started_ = false;
  std::string sock_, own_;  // the tmux socket name; the harness's own directory
  std::string as_;          // what the program runs under, if anything

  // The user's own settings folder plays no part in a test (env may name one).
  std::string noconfig() const { return "XDG_CONFIG_HOME=" + tty::shq(own_ + "/config"); }

  static clock::time_point deadline(double secs) {
    return clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(secs));
  }
  static std::string envget(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
  }
  bool dead() {
    std::string out;
    tmux({"display-message", "-p", "-t", "t", "#{pane_dead}"}, &out);
    return out.compare(0, 1, "1") == 0;
  }
  // The text without the blanks that end its lines.
  static std::string trimlines(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n')
        while (!out.empty() && out.back() == ' ') out.pop_back();
      out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  // A process that is running (a zombie has ended).
  static bool alive(int p) {
    std::string s = tty::readfile("/proc/" + std::to_string(p) + "/stat");
    size_t e = s.rfind(')');
    return e != std::string::npos && e + 2 < s.size() && s[e + 2] != 'Z';
  }
  // The child of the pane's shell: the process whose parent is the pane.
  int findpid() {
    std::string out;
    tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}, &out);
    int sh = atoi(out.c_str());
    if (sh <= 0) return 0;
    DIR* d = opendir("/proc");
    if (!d) return 0;
    int found = 0;
    while (dirent* e = readdir(d)) {
      int p = atoi(e->d_name);
      if (p <= 0) continue;
      std::string s = tty::readfile("/proc/" + std::to_string(p) + "/stat");
      size_t x = s.rfind(')');
      if (x == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(s.c_str() + x + 1, " %c %d", &state, &ppid) == 2 && ppid == sh) {
        found = p;
        break;
      }
    }
    closedir(d);
    return found;
  }
  int runcmd_tmux(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"tmux", "-L", sock_});
    return tty::runcmd(args, out);
  }
  int tmux(std::vector<std::string> args, std::string* out = nullptr) {
    if (!started_) throw std::logic_error("Tty used before start");
    return runcmd_tmux(std::move(args), out);
  }
};

// The last row of the screen that holds text: where the newest prompt is.
inline std::string lastrow(Tty& t) {
  std::istringstream in(t.screen());
  std::string l, last;
  while (std::getline(in, l))
    if (!l.empty()) last = l;
  return last;
}

// Types keys (none: just waits) until the last row holds text.
inline ::testing::AssertionResult step(Tty& t, const std::string& keys, const std::string& text,
                                       double secs = 10) {
  if (!keys.empty()) t.send(keys);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(secs * 1000));
  for (int over = 0;;) {
    if (lastrow(t).find(text) != std::string::npos) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= end || over > 10)
      return ::testing::AssertionFailure()
             << "after \"" << keys << "\" no \"" << text << "\" in the last row of\n"
             << t.screen();
    if (t.status() != -1) over++;  // ended: a moment for its last output
    tty::nap(0.05);
  }
}
