// A communications program writing its capture beside repeated updates, in
// each way such a program writes, some updates killed at a random step: in
// the end every message it wrote that FROM.BIX still holds, and every one
// no update took as read, is found once by the next start (in CONF.BIX, or
// in FROM.BIX past the prefix consumed), and none twice. The seed is fixed;
// WRITER_SEEDS=n (make test WRITER_SEEDS=n) runs n seeds from WRITER_SEED.
#include <sys/file.h>

#include <random>

#include "update_run.h"

namespace {

enum Way { KEEP_APPEND, KEEP_OFFSET, REOPEN, TRUNCATE, RENAME_SAME, RENAME_MORE, RENAME_NEW, REWRITE, CUT };
const char* const wayNames[] = {"keeps its descriptor, O_APPEND",      "keeps its descriptor, its own offset",
                                "opens by name for each write",        "truncates and writes a new session",
                                "replaces by rename, same bytes",      "replaces by rename, one more message",
                                "replaces by rename, new bytes",       "rewrites one message in place",
                                "writes a message cut inside its text"};
constexpr int MSGS = 36;  // the writer's messages; the way's event comes halfway

Msg message(int n, const char* body = "a line the writer wrote") {
  return {n > 1000 ? "w/new" : "w/old", n, {body, "and a second one"}};
}
std::string key(int n) { return std::string(n > 1000 ? "w/new" : "w/old") + " #" + std::to_string(n); }

void writeAll(int fd, const std::string& s) {
  for (size_t at = 0; at < s.size();) {
    ssize_t k = write(fd, s.data() + at, s.size() - at);
    if (k <= 0) _exit(7);
    at += (size_t)k;
  }
}

// A file whose bytes are s, renamed over FROM.BIX; its descriptor, for appending.
int replaceBy(const std::string& s) {
  int fd = open("FROM.NEW", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0) _exit(7);
  writeAll(fd, s);
  if (rename("FROM.NEW", "FROM.BIX") != 0) _exit(7);
  return fd;
}

// The writer, in a process of its own: MSGS messages a few ms apart.
[[noreturn]] void writer(Way way, unsigned seed) {
  std::mt19937 rng(seed);
  int fd = way == KEEP_OFFSET ? open("FROM.BIX", O_WRONLY) : open("FROM.BIX", O_WRONLY | O_APPEND);
  if (fd < 0) _exit(7);
  if (way == KEEP_OFFSET) lseek(fd, 0, SEEK_END);
  std::string held = readfile("FROM.BIX");  // what the file holds, as this writer knows it
  for (int i = 4; i <= MSGS; i++) {
    usleep(1000 + rng() % 3000);
    int n = i;
    if (i == MSGS / 2) {
      if (way == TRUNCATE) {
        if (ftruncate(fd, 0) != 0) _exit(7);
        held.clear();
      }
      if (way == RENAME_SAME || way == RENAME_MORE || way == RENAME_NEW) {
        close(fd);
        std::string s = way == RENAME_NEW ? "" : held;
        if (way == RENAME_MORE) s += msgfile({message(500)});
        fd = replaceBy(s);
        held = s;
      }
      if (way == REWRITE) {
        // Message 2's first body line, as long as before.
        std::string was = "a line the writer wrote", now = "A LINE WRITTEN AGAIN!!!";
        size_t at = held.find(was, held.find(key(2) + ","));
        if (pwrite(fd, now.data(), now.size(), (off_t)at) != (ssize_t)now.size()) _exit(7);
        held.replace(at, now.size(), now);
      }
    }
    if (way == TRUNCATE || way == RENAME_NEW) n = i >= MSGS / 2 ? 1000 + i : i;
    std::string m = msgfile({message(n)});
    if (way == REOPEN) {
      close(fd);
      fd = open("FROM.BIX", O_WRONLY | O_APPEND | O_CREAT, 0644);
      if (fd < 0) _exit(7);
      if (lseek(fd, 0, SEEK_END) == 0) held.clear();  // the update took it away
    }
    if (way == CUT) {
      // Inside its text, then the rest a moment later.
      size_t cut = m.size() - 8;
      writeAll(fd, m.substr(0, cut));
      usleep(2000 + rng() % 3000);
      writeAll(fd, m.substr(cut));
    } else {
      writeAll(fd, m);
    }
    held += m;
  }
  close(fd);
  _exit(0);
}

// Answers each prompt as a reader who reads the first message offered and
// then quits and updates.
class Reader : public ShowCon {
 public:
  bool readOne = false;
  int served = 0;
  size_t shownAt = std::string::npos;
  bool key_waiting(bool) override { return true; }
  int read_key() override {
    if (++served > 60) throw NoMoreKeys();
    auto at = [&](const char* p) {
      size_t n = strlen(p);
      return written.size() >= n && written.compare(written.size() - n, n, p) == 0;
    };
    if (shownAt != std::string::npos) {
      // The message shown, noted at once: a kill may follow.
      size_t h = written.find('\n', written.find("=====", shownAt));
      std::string m = written.substr(h + 1, written.find(',', h) - h - 1) + "\n";
      std::ofstream("READ.LOG", std::ios::app) << m;
      shownAt = std::string::npos;
    }
    if (at("Read now? (ynq): ") && !readOne) {
      shownAt = written.size();
      return readOne = true, 'Y';
    }
    if (at("Quit? (ynq): ") || at("(Y/N): ")) return 'Y';
    return 'Q';
  }
};

class Writer : public UpdateRun {
 protected:
  // One way with one seed; what is wrong, if anything.
  std::string tryWay(Way way, unsigned seed) {
    if (system("rm -rf ./*") != 0) return "cannot empty the folder";
    writefile("CONF.BIX", msgfile({{"a/x", 1, {"kept"}}, {"a/x", 2, {"kept too"}}}));
    writefile("FROM.BIX", msgfile({message(1), message(2), message(3)}));
    std::mt19937 rng(seed * 31 + way);
    pid_t w = fork();
    if (w == 0) writer(way, seed);
    std::set<std::string> read;  // taken as read by some update (it may not have counted)
    int runs = 0;
    int st = 0;
    bool ended = false;
    for (; !(ended = ended || waitpid(w, &st, WNOHANG) == w) || runs < 2; runs++) {
      long kill = rng() % 3 == 0 ? 1 + (long)(rng() % 40) : 0;
      Reader rd;
      Ran r = inchild([](MemConsole&) {}, nullptr, kill, &rd);
      // A rewrite while the copy read: nothing changed, and it says so.
      bool declined = r.code() == 1 && r.screen.find("Nothing was changed") != std::string::npos;
      if (!r.killed() && r.code() != 0 && !declined)
        return "a run ended with " + std::to_string(r.status) + ":\n" + r.screen;
      if (runs > 200) return "the writer did not end";
    }
    std::stringstream log(readfile("READ.LOG"));
    for (std::string m; std::getline(log, m);) read.insert(m);
    Ran n = nextrun();
    if (n.code() != 0) return "the last start ended with " + std::to_string(n.status) + ":\n" + n.screen;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "the writer failed: " + std::to_string(st);
    std::string wrong;
    Found got = found();
    std::set<std::string> wrote = {"a/x #2"};
    std::set<std::string> gone;  // what the writer itself took out of its file
    bool session = way == TRUNCATE || way == RENAME_NEW;
    for (int i = 1; i <= MSGS; i++) wrote.insert(key(session && i >= MSGS / 2 ? 1000 + i : i));
    for (int i = 1; session && i < MSGS / 2; i++) gone.insert(key(i));
    wrote.insert(gone.begin(), gone.end());
    if (way == RENAME_MORE) wrote.insert(key(500));
    for (auto& m : wrote) {
      size_t c = got.count(m);
      // Once, unless an update took it as read or the writer took it away.
      bool must = !gone.count(m);
      // A rewrite in place of bytes already consumed makes FROM.BIX a new
      // capture, read whole: what it held is then found again.
      size_t most = way == REWRITE ? 2 : 1;
      if (c > most || (must && !c && !read.count(m))) wrong += m + " found " + std::to_string(c) + " times\n";
    }
    for (auto& m : got)
      if (!wrote.count(m) && m != "a/x #1") wrong += "found " + m + ", which nobody wrote\n";
    if (!scratch().empty()) wrong += "scratch files left: " + scratch() + "\n";
    if (!wrong.empty())
      wrong += "after " + std::to_string(runs) + " updates; read: " + names(Found(read.begin(), read.end())) +
               "\n" + n.screen;
    return wrong;
  }
};

TEST_F(Writer, EveryMessageOnceWhateverTheCommunicationsProgramDoesBesideTheUpdates) {
  unsigned first = getenv("WRITER_SEED") ? (unsigned)atoi(getenv("WRITER_SEED")) : 1;
  int seeds = getenv("WRITER_SEEDS") ? atoi(getenv("WRITER_SEEDS")) : 1;
  for (unsigned seed = first; seed < first + (unsigned)seeds; seed++)
    for (int w = KEEP_APPEND; w <= CUT; w++) {
      SCOPED_TRACE(std::string(wayNames[w]) + ", seed " + std::to_string(seed));
      EXPECT_EQ(tryWay((Way)w, seed), "");
    }
}

}  // namespace
