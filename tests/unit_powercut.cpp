// A power cut at any point of the update. The update runs whole with its
// persistence steps recorded; a model replays them over the folder as it was
// and gives, after each step, the folders a power cut can leave: a file's
// bytes written since its last flush lost, cut short or come back as zeros,
// a folder's entry changes since its last flush dropped, applied in part, or
// one dropped alone. The next start on each must find every unread message exactly once
// (or every message, while the update had not counted yet) and leave no
// scratch file; laid out in a folder of its own, so that no identity is the
// run's. Where the next start has an update to finish, its own steps are
// recorded too and each state a power cut during them leaves is checked
// with a third start.
#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "update_run.h"

namespace {

namespace fs = std::filesystem;

// One persistence step as the run took it.
struct Step {
  PfStep::Kind kind;
  std::string name, to, data;
  size_t n = 0;
};

std::string said(const Step& s) {
  static const char* const kinds[] = {"CREATE", "WRITE", "SYNC", "RENAME", "REMOVE", "SYNCDIR", "TRUNC"};
  std::string t = std::string(kinds[s.kind]) + " " + s.name;
  if (s.kind == PfStep::RENAME) t += " " + s.to;
  if (s.kind == PfStep::WRITE) t += " (" + std::to_string(s.data.size()) + " bytes)";
  if (s.kind == PfStep::TRUNC) t += " to " + std::to_string(s.n);
  return t;
}

// The child's tracer writes each step to traceFd as it is taken: kind, the
// lengths of name, to and data, then their bytes.
int traceFd = -1;

void recordStep(const PfStep& s) {
  std::string to = s.to ? s.to : "", data = s.kind == PfStep::WRITE ? std::string(s.data, s.n) : "";
  uint64_t head[5] = {(uint64_t)s.kind, strlen(s.name), to.size(), data.size(), s.n};
  std::string rec((const char*)head, sizeof head);
  rec += s.name + to + data;
  for (size_t at = 0; at < rec.size();) {
    ssize_t k = write(traceFd, rec.data() + at, rec.size() - at);
    if (k <= 0) _exit(5);
    at += (size_t)k;
  }
}

// The communications program's message, written through the descriptor it
// keeps (so that the update gets no lease and leaves FROM.BIX in place) once
// the update has made its record, and flushed: traced as a step of its own.
const std::string late = msgfile({{"d/w", 9, {"nine"}}});
bool writerOn = false;

void recordWriter(const PfStep& s) {
  recordStep(s);
  size_t n = strlen(s.name);
  if (!writerOn || s.kind != PfStep::CREATE || n < 10 || strcmp(s.name + n - 10, "UPDATE.$$$") != 0) return;
  int fd = open("FROM.BIX", O_WRONLY | O_APPEND);
  if (fd < 0 || write(fd, late.data(), late.size()) != (ssize_t)late.size() || fsync(fd) != 0) _exit(6);
  close(fd);
  recordStep({PfStep::WRITE, "FROM.BIX", nullptr, late.data(), late.size()});
  recordStep({PfStep::SYNC, "FROM.BIX", nullptr, nullptr, 0});
}

std::vector<Step> readTrace(int fd) {
  std::string b;
  char buf[65536];
  ssize_t k = lseek(fd, 0, SEEK_SET);
  while (k >= 0 && (k = read(fd, buf, sizeof buf)) > 0) b.append(buf, (size_t)k);
  if (k < 0) ADD_FAILURE() << "cannot read the trace: " << strerror(errno);
  std::vector<Step> v;
  uint64_t head[5];
  for (size_t at = 0; at + sizeof head <= b.size();) {
    memcpy(head, b.data() + at, sizeof head);
    at += sizeof head;
    Step s{(PfStep::Kind)head[0], b.substr(at, head[1]), b.substr(at + head[1], head[2]),
           b.substr(at + head[1] + head[2], head[3]), head[4]};
    at += head[1] + head[2] + head[3];
    v.push_back(s);
  }
  return v;
}

// A name relative to the run's folder, without "." and ".." parts; "." for
// the folder itself.
std::string norm(const std::string& name, const std::string& top) {
  std::string s = name;
  if (!top.empty() && s.compare(0, top.size() + 1, top + "/") == 0) s = s.substr(top.size() + 1);
  std::vector<std::string> parts;
  std::stringstream in(s);
  for (std::string p; std::getline(in, p, '/');)
    if (p == "..")
      parts.empty() ? parts.push_back(p) : parts.pop_back();
    else if (!p.empty() && p != ".")
      parts.push_back(p);
  std::string r;
  for (auto& p : parts) r += (r.empty() ? "" : "/") + p;
  return r.empty() ? "." : r;
}

std::string folderOf(const std::string& path) {
  size_t sl = path.rfind('/');
  return sl == std::string::npos ? "." : path.substr(0, sl);
}

enum Kind { REG, LINK, SUBDIR };

// One thing a folder holds, in the order a walk meets it: each folder's
// names in order, a subfolder's own after its name.
struct Held {
  Kind kind;
  std::string path, body;  // a file's bytes, a link's target
  std::string same;        // a file that an earlier name holds already
};

// What the current folder holds (the lock file aside: the run removes it).
std::vector<Held> heldHere() {
  std::vector<Held> out;
  std::map<std::pair<dev_t, ino_t>, std::string> made;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<std::string> paths;
    for (auto& e : fs::directory_iterator(dir)) paths.push_back(norm(e.path().string(), ""));
    std::sort(paths.begin(), paths.end());
    for (auto& path : paths) {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || fs::path(path).filename() == "VYN.LCK") continue;
      Held h{REG, path, "", ""};
      if (S_ISLNK(st.st_mode)) {
        h.kind = LINK;
        h.body = fs::read_symlink(path).string();
      } else if (S_ISDIR(st.st_mode)) {
        h.kind = SUBDIR;
      } else if (auto it = made.find({st.st_dev, st.st_ino}); it != made.end()) {
        h.same = it->second;
      } else {
        h.body = readfile(path);
        made[{st.st_dev, st.st_ino}] = path;
      }
      out.push_back(h);
      if (h.kind == SUBDIR) walk(path);
    }
  };
  walk(".");
  return out;
}

std::string keyOf(const std::vector<Held>& items) {
  std::string k;
  for (auto& i : items)
    k += std::to_string(i.kind) + "|" + i.path + "|" + i.same + "|" + std::to_string(i.body.size()) + "|" +
         i.body;
  return k;
}

std::string listing(const std::vector<Held>& items) {
  std::string s;
  for (auto& i : items) {
    s += "  " + i.path;
    if (i.kind == SUBDIR) s += "/";
    if (i.kind == LINK) s += " -> " + i.body;
    if (i.kind == REG)
      s += i.same.empty() ? " (" + std::to_string(i.body.size()) + " bytes)" : " = " + i.same;
    s += "\n";
  }
  return s;
}

// Lays out items in the current folder, emptied first; what failed, if any.
std::string lay(const std::vector<Held>& items) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(".")) fs::remove_all(e.path(), ec);
  for (auto& i : items) {
    bool ok;
    if (i.kind == SUBDIR) {
      ok = mkdir(i.path.c_str(), 0755) == 0;
    } else if (i.kind == LINK) {
      ok = symlink(i.body.c_str(), i.path.c_str()) == 0;
    } else if (!i.same.empty()) {
      ok = link(i.same.c_str(), i.path.c_str()) == 0;
    } else {
      std::ofstream f(i.path, std::ios::binary);
      ok = f.write(i.body.data(), (std::streamsize)i.body.size()) && f.flush();
    }
    if (!ok) return "cannot make " + i.path + ": " + strerror(errno) + "\n";
  }
  return "";
}

// What a power cut can leave of the files: each file's bytes as of its last
// flush and as written since, each folder's entries as of its last flush and
// its entry changes since, in order.
struct Disk {
  struct Node {
    Kind kind;
    std::string durable, now;  // a file's bytes; a link's target in now
    std::string label;         // the name it was first seen by
  };
  // One change of a folder's entries: names set to a node, or gone (-1).
  struct Change {
    std::vector<std::pair<std::string, int>> set;
    std::string what;
  };
  using Entries = std::map<std::string, int>;  // a folder's names (paths) to nodes
  struct Folder {
    Entries durable;
    std::vector<Change> since;
    bool undurable = false;  // a flush of it failed: none of its changes is durable after that
  };
  std::vector<Node> nodes;
  std::map<std::string, Folder> folders;  // by path
  Entries names;                          // every name as it is now
  std::string top;                        // the run's folder, for names given whole

  static void change(Entries& e, const Change& c) {
    for (auto& [name, node] : c.set)
      if (node < 0)
        e.erase(name);
      else
        e[name] = node;
  }

  // The folder as it is before the run (items), all of it on disk.
  void snapshot(const std::vector<Held>& items, const std::string& dir) {
    top = dir;
    folders["."];
    for (auto& h : items) {
      int id = h.same.empty() ? (int)nodes.size() : names[h.same];
      if (h.same.empty()) nodes.push_back({h.kind, h.kind == REG ? h.body : "", h.body, h.path});
      if (h.kind == SUBDIR) folders[h.path];
      folders[folderOf(h.path)].durable[h.path] = id;
      names[h.path] = id;
    }
  }

  void record(const std::string& folder, const Change& c) {
    folders[folder].since.push_back(c);
    change(names, c);
  }

  // The node a name gives, its links followed; -1 for none.
  int resolve(std::string path) const {
    for (int i = 0; i < 40; i++) {
      auto it = names.find(path);
      if (it == names.end()) return -1;
      const Node& n = nodes[(size_t)it->second];
      if (n.kind != LINK) return it->second;
      std::string t = n.now;
      path = norm(t[0] == '/' ? t : folderOf(path) + "/" + t, top);
    }
    return -1;
  }

  // One step; false when it names what the model does not hold.
  bool take(const Step& s) {
    std::string a = norm(s.name, top), b = norm(s.to, top);
    auto it = names.find(a);
    int node = s.kind == PfStep::RENAME || s.kind == PfStep::REMOVE ? (it == names.end() ? -1 : it->second)
                                                                    : resolve(a);
    switch (s.kind) {
      case PfStep::CREATE:
        nodes.push_back({REG, "", "", a});
        record(folderOf(a), {{{a, (int)nodes.size() - 1}}, said(s)});
        return true;
      case PfStep::SYNCDIR: {
        Folder& f = folders[a];
        if (f.undurable) return true;
        for (auto& c : f.since) change(f.durable, c);
        f.since.clear();
        return true;
      }
      default:
        break;
    }
    if (node < 0) return false;
    Node& n = nodes[(size_t)node];
    switch (s.kind) {
      case PfStep::WRITE:
        n.now += s.data;
        break;
      case PfStep::SYNC:
        n.durable = n.now;
        break;
      case PfStep::TRUNC:
        n.now.resize(s.n);
        break;
      case PfStep::REMOVE:
        record(folderOf(a), {{{a, -1}}, said(s)});
        break;
      case PfStep::RENAME:
        if (folderOf(a) == folderOf(b)) {
          record(folderOf(a), {{{a, -1}, {b, node}}, said(s)});
        } else {
          record(folderOf(a), {{{a, -1}}, said(s) + " (its part in " + folderOf(a) + ")"});
          record(folderOf(b), {{{b, node}}, said(s) + " (its part in " + folderOf(b) + ")"});
        }
        break;
      default:
        break;
    }
    return true;
  }

  // What a power cut may leave of one file or one folder: its choices, the
  // first as of its last flush, the last as it is now.
  struct Choice {
    std::string bytes;       // a file's
    std::vector<bool> kept;  // a folder's changes applied
    std::string label;
  };
  struct Part {
    int node = -1;       // a file's node, or
    std::string folder;  // a folder
    std::vector<Choice> choices;
  };

  std::vector<Part> parts() const {
    std::vector<Part> v;
    std::set<int> named;  // the nodes some folder may hold
    for (auto& [path, f] : folders) {
      for (auto& [n, id] : f.durable) named.insert(id);
      for (auto& c : f.since)
        for (auto& [n, id] : c.set)
          if (id >= 0) named.insert(id);
      size_t m = f.since.size();
      if (!m) continue;
      Part p;
      p.folder = path;
      std::string whole;
      for (size_t i = 0; i < m; i++) whole += (i ? "; " : "") + f.since[i].what;
      auto kept = [&](size_t upto, size_t drop, const std::string& how) {
        std::vector<bool> k(m);
        for (size_t i = 0; i < m; i++) k[i] = i < upto && i != drop;
        p.choices.push_back({"", k, "folder " + p.folder + ": " + how + " of [" + whole + "]"});
      };
      kept(0, m, "none");
      for (size_t i = 1; i < m; i++) kept(i, m, "the first " + std::to_string(i));
      for (size_t j = 0; j + 1 < m; j++) kept(m, j, "all but " + f.since[j].what);
      kept(m, m, "all");
      v.push_back(p);
    }
    for (int id : named) {
      const Node& n = nodes[(size_t)id];
      if (n.kind != REG || n.durable == n.now) continue;
      Part p;
      p.node = id;
      std::string head = n.label + ": ";
      if (n.now.compare(0, n.durable.size(), n.durable) == 0) {
        size_t w = n.now.size() - n.durable.size();
        std::set<size_t> cuts = {0, w / 2, w - 1, w};
        for (size_t c : cuts)
          p.choices.push_back(
              {n.now.substr(0, n.durable.size() + c),
               {},
               head + std::to_string(c) + " of the " + std::to_string(w) + " bytes written since its flush"});
        // Its length reached the disk, its bytes did not: zeros.
        if (w)
          p.choices.insert(p.choices.end() - 1,
                           {n.durable + std::string(w, '\0'),
                            {},
                            head + "the " + std::to_string(w) + " bytes written since its flush as zeros"});
      } else {
        p.choices.push_back({n.durable, {}, head + "as at its last flush"});
        p.choices.push_back({n.now, {}, head + "as cut back since"});
      }
      v.push_back(p);
    }
    return v;
  }

  // The state with the choices picked (one for each part): what it holds.
  std::vector<Held> state(const std::vector<Part>& ps, const std::vector<int>& pick) const {
    std::map<std::string, Entries> held;
    std::map<int, std::string> bytes;
    for (auto& [path, f] : folders) held[path] = f.durable;
    for (size_t i = 0; i < ps.size(); i++) {
      const Choice& c = ps[i].choices[(size_t)pick[i]];
      if (ps[i].node >= 0) {
        bytes[ps[i].node] = c.bytes;
        continue;
      }
      const Folder& f = folders.at(ps[i].folder);
      for (size_t k = 0; k < f.since.size(); k++)
        if (c.kept[k]) change(held[ps[i].folder], f.since[k]);
    }
    std::vector<Held> out;
    std::map<int, std::string> made;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
      for (auto& [path, id] : held[dir]) {
        const Node& n = nodes[(size_t)id];
        Held it{n.kind, path, n.now, ""};
        if (n.kind == REG) {
          if (bytes.count(id)) it.body = bytes[id];
          if (made.count(id)) it.same = made[id], it.body.clear();
          made.emplace(id, path);
        }
        out.push_back(it);
        if (n.kind == SUBDIR) walk(path);
      }
    };
    walk(".");
    return out;
  }
};

// Counts for the report.
struct Figures {
  long runs = 0, steps = 0, built = 0, checked = 0, failing = 0, recoveryCuts = 0;
};

class PowerCut : public UpdateRun {
 protected:
  Figures fig;
  std::vector<std::string> failures;  // the first few, in full
  std::string failingList;            // every one, in short

  // The update of setup s run whole: the folder before and after it, and
  // its steps; with failAt, the failAt-th folder flush fails.
  struct Recorded {
    std::vector<Held> before, after;
    std::vector<Step> steps;
  };
  Recorded recorded(const Files& s, long failAt = 0, bool writer = false) {
    put(s);
    prepare(s);
    Recorded rec{heldHere(), {}, {}};
    FILE* tf = tmpfile();
    if (!tf) {
      ADD_FAILURE() << "no trace file: " << strerror(errno);
      return rec;
    }
    Ran r = inchild(
        [&](MemConsole& c) {
          typeKeys(s, c);
          traceFd = fileno(tf);
          writerOn = writer;
          traceSteps(recordWriter);
          // The writer's descriptor: no lease for the update.
          if (failAt) failOperation(P_SYNCDIR, failAt);
          if (writer && failAt) failAlso(P_LEASE, 1);
          if (writer && !failAt) failOperation(P_LEASE, 1);
        },
        s.arg);
    rec.after = heldHere();
    rec.steps = readTrace(fileno(tf));
    fclose(tf);
    if (!failAt) {
      EXPECT_EQ(r.code(), endsWith(s)) << s.what << "\n" << r.screen;
    }
    fig.runs++;
    fig.steps += (long)rec.steps.size();
    return rec;
  }

  // What a kind of run adds to the setup's files before it is recorded, the
  // status it ends with, and what is wrong in a state a cut left of it.
  virtual void prepare(const Files&) {}
  virtual int endsWith(const Files&) { return 0; }
  virtual void typeKeys(const Files& s, MemConsole& c) { keys(s, c); }
  virtual std::string stateWrong(const Files& s, const std::vector<Held>& st, bool cuts) {
    return nextStartWrong(s, st, cuts);
  }

  // What is wrong with the messages the next start finds (the writer's late
  // one once, where FROM.BIX holds it) and the scratch files left.
  // With the writer, the capture's last message is not consumed (it may
  // still grow): read or not, the next start offers it.
  static std::string foundWrong(const Files& s, bool hasLate) {
    std::string wrong;
    Found got = now(s), held = s.unread;
    size_t l = got.erase("d/w #9");
    if (writerOn && !s.f.empty() && !held.count(s.f.back().ct + " #" + std::to_string(s.f.back().num)))
      held.insert(s.f.back().ct + " #" + std::to_string(s.f.back().num));
    if (got != s.all && got != s.unread && got != held) wrong += "the messages found: " + names(got) + "\n";
    if (l != (hasLate ? 1u : 0u)) wrong += "the writer's message found " + std::to_string(l) + " times\n";
    std::string left = scratch(
        {"CONF.$$$", "FROM.SK$", "UPDATE.$$$", "TO.$$$", "sub/CONF.$$$", "sub/UPDATE.$$$", "sub/TO.$$$"});
    if (!left.empty()) wrong += "scratch files left: " + left + "\n";
    return wrong;
  }

  // What is wrong after the next start in state st, laid out in a folder of
  // its own (so that every identity differs from the run's, as after a
  // remount or a copy); empty when nothing is. With cuts, where the state
  // holds a record, also the power cuts during the next start.
  std::string nextStartWrong(const Files& s, const std::vector<Held>& st, bool cuts) {
    std::string wrong = layFresh(st);
    bool hasLate = readfile("FROM.BIX").find("d/w #9,") != std::string::npos;
    bool rec = exists("UPDATE.$$$") || exists("sub/UPDATE.$$$");
    if (wrong.empty()) {
      Ran n = nextrun(s.arg);
      if (n.code() != 0 && n.code() != 1)
        wrong += "the start ended with status " + std::to_string(n.status) + "\n";
      if (n.code() == 1 && n.screen.find("###") == std::string::npos)
        wrong += "status 1 with no line saying why\n";
      wrong += foundWrong(s, hasLate);
      if (!wrong.empty()) wrong += "the start's screen:\n" + n.screen;
    }
    if (cuts && rec && wrong.empty()) wrong = recoveryCutWrong(s, st, hasLate);
    back();
    return wrong;
  }

  // The next start on state st traced, and its steps replayed over st: after
  // each, every state a power cut during it can leave (each file and folder
  // as of its last flush or as it is now: all one way, all the other, and
  // each one alone the other way) checked with a third start.
  std::string recoveryCutWrong(const Files& s, const std::vector<Held>& st, bool hasLate) {
    std::string wrong = layFresh(st);
    FILE* tf = wrong.empty() ? tmpfile() : nullptr;
    if (!tf) return wrong.empty() ? "no trace file\n" : wrong;
    inchild(
        [&](MemConsole& c) {
          c.type("QQQQ");
          traceFd = fileno(tf);
          writerOn = false;
          traceSteps(recordStep);
        },
        s.arg);
    std::vector<Step> steps = readTrace(fileno(tf));
    fclose(tf);
    Disk disk;
    disk.snapshot(st, dir + ".cut");
    std::unordered_set<size_t> seen;
    for (size_t k = 0; k <= steps.size(); k++) {
      if (k > 0 && !disk.take(steps[k - 1]))
        return "the next start's step " + said(steps[k - 1]) + " names what the folder does not hold\n";
      std::vector<Disk::Part> ps = disk.parts();
      const size_t m = ps.size();
      std::vector<int> none(m, 0), all(m);
      for (size_t i = 0; i < m; i++) all[i] = (int)ps[i].choices.size() - 1;
      std::vector<std::vector<int>> picks = {none, all};
      for (size_t i = 0; i < m; i++) {
        picks.push_back(all), picks.back()[i] = 0;
        picks.push_back(none), picks.back()[i] = all[i];
      }
      for (auto& pick : picks) {
        std::vector<Held> cut = disk.state(ps, pick);
        if (!seen.insert(std::hash<std::string>{}(keyOf(cut))).second) continue;
        fig.recoveryCuts++;
        wrong = layFresh(cut);
        Ran third = nextrun(s.arg);
        wrong += foundWrong(s, hasLate);
        if (!wrong.empty())
          return "the next start cut after its step " + std::to_string(k) + " of " +
                 std::to_string(steps.size()) + (k ? " (" + said(steps[k - 1]) + ")" : "") +
                 ", then a third: " + wrong + "holding:\n" + listing(cut) + "the third start's screen:\n" +
                 third.screen;
      }
    }
    return "";
  }

  // A folder of its own for a state, entered, the state laid out in it.
  std::string layFresh(const std::vector<Held>& st) {
    back();
    std::string fresh = dir + ".cut";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    if (mkdir(fresh.c_str(), 0755) != 0 || chdir(fresh.c_str()) != 0) return "cannot make " + fresh + "\n";
    return lay(st);
  }
  void back() {
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << dir;
  }

  // Replays the steps over the folder as it was before them; after each step,
  // checks each state a power cut can leave that seen does not hold yet.
  // Each part (a file or a folder not on disk as it is) takes each of its
  // choices while the others take their two extremes. With a failed flush,
  // the folder of the failAt-th flush of clean (the same run without the
  // failure, alike up to it) keeps its changes from then on undurable.
  void replay(const Files& s, const Recorded& rec, std::unordered_set<size_t>& seen, long failAt = 0,
              const std::vector<Step>& clean = {}, bool cuts = false) {
    const std::vector<Step>& trace = rec.steps;
    std::string bad;
    if (failAt) {
      long k = 0;
      for (auto& c : clean)
        if (c.kind == PfStep::SYNCDIR && ++k == failAt) bad = norm(c.name, dir);
    }
    Disk disk;
    disk.snapshot(rec.before, dir);
    long flushes = 0;
    for (size_t k = 0; k <= trace.size(); k++) {
      if (failAt && flushes == failAt - 1) disk.folders[bad].undurable = true;
      if (k > 0) {
        const Step& st = trace[k - 1];
        ASSERT_TRUE(disk.take(st)) << s.what << ": step " << k << " " << said(st)
                                   << " names what the folder does not hold";
        if (st.kind == PfStep::SYNCDIR) flushes++;
      }
      std::vector<Disk::Part> ps = disk.parts();
      const size_t m = ps.size();
      ASSERT_LE(m, 8u) << s.what << ": too many parts not on disk at step " << k;
      std::string where =
          std::string(s.what) +
          (failAt ? ", folder flush " + std::to_string(failAt) + " (" + bad + ") failing" : "") +
          ", cut after step " + std::to_string(k) + " of " + std::to_string(trace.size()) +
          (k ? " (" + said(trace[k - 1]) + ")" : " (before the update)");
      auto check = [&](const std::vector<int>& pick) {
        fig.built++;
        std::vector<Held> st = disk.state(ps, pick);
        if (!seen.insert(std::hash<std::string>{}(keyOf(st))).second) return;
        fig.checked++;
        std::string wrong = stateWrong(s, st, cuts);
        if (wrong.empty()) return;
        fig.failing++;
        std::string v;
        for (size_t i = 0; i < m; i++) v += "  " + ps[i].choices[(size_t)pick[i]].label + "\n";
        failingList += where + ":" + (m ? "" : " as it is") + "\n" + v + "  => " +
                       wrong.substr(0, wrong.find('\n')) + "\n";
        if (failures.size() < 12)
          failures.push_back(where + "\nthe state:\n" + v + "holding:\n" + listing(st) + wrong);
      };
      std::vector<int> pick(m);
      auto extremes = [&](size_t except) {
        for (unsigned bits = 0; bits < (1u << m); bits++) {
          if (except < m && (bits >> except & 1)) continue;
          for (size_t i = 0; i < m; i++)
            if (i != except) pick[i] = bits >> i & 1 ? (int)ps[i].choices.size() - 1 : 0;
          check(pick);
        }
      };
      extremes(m);
      for (size_t i = 0; i < m; i++)
        for (size_t c = 1; c + 1 < ps[i].choices.size(); c++) {
          pick[i] = (int)c;
          extremes(i);
        }
      if (k == trace.size() && !failAt) {
        // Without a cut the model holds what the run left: no step of it
        // went around the trace.
        for (size_t i = 0; i < m; i++) pick[i] = (int)ps[i].choices.size() - 1;
        std::vector<Held> end = disk.state(ps, pick);
        EXPECT_EQ(keyOf(end), keyOf(rec.after)) << s.what << ": the model ends with\n"
                                                << listing(end) << "the run left\n"
                                                << listing(rec.after);
      }
    }
  }

  void report(const char* table) {
    printf(
        "%s: %ld runs, %ld steps recorded, %ld states built, %ld states checked, %ld states of a next start "
        "cut, "
        "%ld failing\n",
        table, fig.runs, fig.steps, fig.built, fig.checked, fig.recoveryCuts, fig.failing);
    RecordProperty("steps", (int)fig.steps);
    RecordProperty("built", (int)fig.built);
    RecordProperty("checked", (int)fig.checked);
    for (auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(fig.failing, 0) << fig.failing << " of the " << fig.checked
                              << " states checked fail (the first " << failures.size() << " above in full):\n"
                              << failingList;
    EXPECT_GT(fig.checked, 100);
  }
};

TEST_F(PowerCut, EveryStateAPowerCutLeavesGivesEachUnreadMessageOnce) {
  for (auto& s : setups) {
    std::unordered_set<size_t> seen;
    Recorded rec = recorded(s);
    EXPECT_GT(rec.steps.size(), 4u) << s.what;
    replay(s, rec, seen, 0, {}, true);
  }
  report("power cut");
}

// The same with a communications program that keeps FROM.BIX open and
// writes a message once the update has made its record: the update leaves
// FROM.BIX in place and notes the prefix it consumed.
TEST_F(PowerCut, WithTheCaptureStillWrittenEveryStateGivesEachMessageOnce) {
  for (auto& s : setups) {
    if (s.f.empty()) continue;  // no capture
    std::unordered_set<size_t> seen;
    Recorded rec = recorded(s, 0, true);
    writerOn = true;  // for the checks: the capture's last message stays
    EXPECT_NE(rec.steps.size(), 0u) << s.what;
    EXPECT_TRUE(exists("FROM.BIX")) << s.what;
    replay(s, rec, seen, 0, {}, true);
    std::vector<Step> clean = rec.steps;
    long flushes = 0;
    for (auto& c : clean) flushes += c.kind == PfStep::SYNCDIR;
    for (long n = 1; n <= flushes; n++) replay(s, recorded(s, n, true), seen, n, clean);
  }
  writerOn = false;
  report("capture still written");
}

// A folder flush that fails at its n-th use, for each n the update reaches:
// what that folder changes after it may never reach the disk.
TEST_F(PowerCut, AFailedFolderFlushThenAPowerCutGivesEachUnreadMessageOnce) {
  for (auto& s : setups) {
    std::unordered_set<size_t> seen;
    std::vector<Step> clean = recorded(s).steps;
    long flushes = 0;
    for (auto& c : clean) flushes += c.kind == PfStep::SYNCDIR;
    EXPECT_GT(flushes, 1) << s.what;
    for (long n = 1; n <= flushes; n++) replay(s, recorded(s, n), seen, n, clean);
  }
  report("failed folder flush");
}

// ---- the comments: sent typed, sent edited, cut off while typed, kept --------

const std::string OLDBLOCK = "join q r\r\ncomment 3\r\nearlier\r\n.\r\nadd\r\n";
const std::string HEAD = "join a x\r\ncomment 1\r\n";

size_t countOf(const std::string& s, const std::string& t) {
  size_t n = 0;
  for (size_t at = s.find(t); !t.empty() && at != std::string::npos; at = s.find(t, at + t.size())) n++;
  return n;
}

// A run that queues a comment (or keeps the lines a run left), cut by a
// power failure at each of its steps: the comment queued before stays whole
// once in TO.BIX; TO.BIX never holds a part of the new block; each text the
// cut state holds anywhere (a line typed on disk, the block's journal whole,
// the block in a file) is in TO.BIX or VYNDEAD.TXT exactly once after the
// next start, and nothing is there that the state did not hold; no scratch
// file of the comment is left.
class CommentCut : public PowerCut {
 public:
  struct Scenario {
    const char* what;
    const char* keys;
    bool edit, hard;                 // the editor's comment; TO.BIX has a second hard link
    const char* left;                // VYNLIN99.TMP left by a run before, or null
    std::vector<std::string> texts;  // each kept once where the state held it
    std::string block;               // the block the run sends, or empty
    int code;
  };

 protected:
  const Scenario* cur = nullptr;

  void prepare(const Files&) override {
    writefile("TO.BIX", OLDBLOCK);
    if (cur->hard && link("TO.BIX", "sub/other.bix") != 0) ADD_FAILURE() << "no hard link";
    if (cur->edit) writefile("VYN.CFG", "EDITOR ed\r\n");
    if (cur->left) writefile("VYNLIN99.TMP", cur->left);
  }
  int endsWith(const Files&) override { return cur->code; }
  // A . is an idle poll, as in every setup's keys; a ~ types a period.
  void typeKeys(const Files& s, MemConsole& c) override {
    for (const char* k = s.keys; *k; k++)
      if (*k == '.')
        c.idle(2);
      else
        c.type(std::string(1, *k == '~' ? '.' : *k));
  }

  // The state laid out in a folder of its own, then checked.
  std::string stateWrong(const Files& s, const std::vector<Held>& st, bool) override {
    std::string wrong = layFresh(st);
    if (wrong.empty()) wrong = commentWrong(s);
    back();
    return wrong;
  }

  // What is wrong after the next start in the folder as it is.
  std::string commentWrong(const Files& s) {
    std::string to0 = readfile("TO.BIX"), dead0 = readfile("VYNDEAD.TXT"), lin0 = readfile("VYNLIN99.TMP"),
                jrn0 = readfile("VYNJRN99.TMP");
    bool journal = !jrn0.empty() && jrn0.back() == '\n' && jrn0.find("\nVYNJRN 1 ") != std::string::npos;
    Ran n = nextrun(s.arg);
    std::string wrong, to = readfile("TO.BIX"), dead = readfile("VYNDEAD.TXT");
    if (n.code() != 0) wrong += "the start ended with status " + std::to_string(n.status) + "\n";
    if (countOf(to, OLDBLOCK) != 1 || to.compare(0, OLDBLOCK.size(), OLDBLOCK) != 0)
      wrong += "the earlier comment is not whole once at the start of TO.BIX\n";
    // A comment whose typed lines could not be kept (the flush of their file's
    // folder failed) goes in as abandoned.
    if (to != OLDBLOCK && to != OLDBLOCK + cur->block && to != OLDBLOCK + HEAD + ".\r\nquit\r\n")
      wrong += "TO.BIX holds a part of a block\n";
    for (auto& t : cur->texts) {
      bool held = countOf(to0 + dead0 + lin0, t) > 0 || (journal && countOf(jrn0, t) > 0);
      size_t got = countOf(to + dead, t);
      if (got != (held ? 1u : 0u))
        wrong += "\"" + t + "\" is " + std::to_string(got) +
                 " times in TO.BIX and VYNDEAD.TXT, the state held it " + (held ? "" : "not ") + "\n";
    }
    if (cur->hard && readfile("sub/other.bix") != to) wrong += "TO.BIX's hard link lost\n";
    if (found({s.confat, "FROM.BIX"}) != s.all) wrong += "the messages are not all there\n";
    std::string left =
        scratch({"VYNLIN99.TMP", "VYNJRN99.TMP", "VYNJRN99.$$$", "TO.$$$", "CONF.$$$", "FROM.$$$"});
    if (!left.empty()) wrong += "scratch files left: " + left + "\n";
    if (!wrong.empty()) wrong += "the start's screen:\n" + n.screen;
    return wrong;
  }

  void each(const Scenario* list, size_t n, bool failing) {
    for (size_t i = 0; i < n; i++) {
      cur = &list[i];
      Files f = setups[0];
      f.what = cur->what;
      f.keys = cur->keys;
      std::unordered_set<size_t> seen;
      if (!failing) {
        replay(f, recorded(f), seen);
        continue;
      }
      std::vector<Step> clean = recorded(f).steps;
      long flushes = 0;
      for (auto& c : clean) flushes += c.kind == PfStep::SYNCDIR;
      for (long k = 1; k <= flushes; k++) replay(f, recorded(f, k), seen, k, clean);
    }
  }
};

const std::string TYPED = HEAD + "Hello\r\n.\r\nadd\r\n", EDITED = HEAD + "\r\n.\r\nadd\r\n";
const CommentCut::Scenario comments[] = {
    {"a typed comment sent", "Y.FYHello\r~\rY.QQQQQQ", false, false, nullptr, {"Hello"}, TYPED, 0},
    {"a typed comment sent into TO.BIX of two hard links",
     "Y.FYHello\r~\rY.QQQQQQ",
     false,
     true,
     nullptr,
     {"Hello"},
     TYPED,
     0},
    {"an edited comment sent", "Y.FYNY.QQQQQQ", true, false, nullptr, {EDITED}, EDITED, 0},
    {"a run cut off while typed", "Y.FYone\rtwo\r", false, false, nullptr, {"one", "two"}, "", 3},
    {"the start keeping the lines a run left",
     "QQQQ",
     false,
     false,
     "left one\r\nleft two\r\n",
     {"left one", "left two"},
     "",
     0},
};

// A kill at each file operation of each run (everything written stays):
// the same holds after the next start.
TEST_F(CommentCut, KilledAtEachStepKeepsEachCommentOnce) {
  for (auto& sc : comments) {
    cur = &sc;
    Files f = setups[0];
    f.what = sc.what;
    f.keys = sc.keys;
    long k = 1;
    for (;; k++) {
      ASSERT_LT(k, 1000) << sc.what;
      put(f);
      prepare(f);
      Ran r = inchild([&](MemConsole& c) { typeKeys(f, c); }, f.arg, k);
      if (!r.killed()) break;
      EXPECT_EQ(commentWrong(f), "") << sc.what << ", killed at step " << k;
    }
    EXPECT_GT(k, 10) << sc.what;
  }
}

TEST_F(CommentCut, EveryStateAPowerCutLeavesKeepsEachCommentOnce) {
  each(comments, sizeof comments / sizeof comments[0], false);
  report("comment power cut");
}

TEST_F(CommentCut, AFailedFolderFlushThenAPowerCutKeepsEachCommentOnce) {
  each(comments, sizeof comments / sizeof comments[0], true);
  report("comment failed folder flush");
}

}  // namespace
