// Generated captures for the benchmarks: a login text, then messages in the
// capture layout with CR LF line ends (or LF ones), one conference/topic after the other
// as a session reads them, every fourth a comment to the one before (or, with
// allcmnt, every one a comment to the next of its topic; with chain, every
// one but the first of its topic a comment to the one before), BIX prompt
// lines between them. The same arguments always give the same bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace gen {

struct Spec {
  int msgs = 2000;       // messages
  int topics = 20;       // conferences/topics, taken in turn
  int body = 19;         // body lines of an ordinary message
  int first_body = 0;    // body lines of the first message (0: as the others)
  int first_num = 1;     // the first message number of each topic
  bool allcmnt = false;  // every message a comment to the next one of its topic
  bool chain = false;    // every message a comment to the one before in its topic
  bool lf = false;       // LF line ends, not CR LF
};

inline const char* const words[] = {
    "the",     "serial", "port",   "drops",  "characters", "at",     "higher", "speeds",
    "modem",   "cable",  "board",  "memory", "listing",    "packer", "window", "upload",
    "meeting", "topic",  "editor", "file",   "library",    "disk",   "screen", "keyboard",
    "a",       "of",     "and",    "to",     "in",         "is",     "that",   "for"};

// A body line of 50 to 78 characters, words and blanks, no tab, no trailing blank.
inline std::string line(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  size_t want = 50 + (seed >> 16) % 29;
  std::string s;
  while (s.size() < want) {
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % (sizeof words / sizeof *words)];
    if (!s.empty()) s += ' ';
    s += w;
  }
  if (s.size() > want) s.resize(want);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string topic(int t) { return "conf" + std::to_string(t / 4) + "/topic" + std::to_string(t % 4); }

// The lines of message i (header line first), without line ends.
inline std::vector<std::string> message(const Spec& sp, int i, uint32_t& seed) {
  int per = (sp.msgs + sp.topics - 1) / sp.topics;  // messages of a topic
  int t = i / per;
  int num = sp.first_num + i % per;
  std::vector<std::string> body;
  int n = i == 0 && sp.first_body ? sp.first_body : sp.body;
  size_t count = 0;
  for (int k = 0; k < n; k++) {
    body.push_back(line(seed));
    count += body.back().size() + 1;
  }
  std::vector<std::string> m;
  m.push_back(topic(t) + " #" + std::to_string(num & 0x7fff) + ", from author" + std::to_string(i % 37) +
              ", " + std::to_string(count) + " chars, Wed Mar 15 20:00:00 1989");
  if (sp.allcmnt) {
    // The next message is not indexed yet when this one is scanned: the
    // lookup of the number goes through the whole index and finds nothing.
    // The last of a topic comments on its first, which is found.
    int next = i % per == per - 1 || i == sp.msgs - 1 ? sp.first_num : num + 1;
    m.push_back("Comment to " + std::to_string(next & 0x7fff) + ".");
  } else if (sp.chain && num > sp.first_num) {
    m.push_back("Comment to " + std::to_string((num - 1) & 0x7fff) + ".");
  } else if (i % 4 == 3 && num > sp.first_num)
    m.push_back("Comment to " + std::to_string(num - 1) + ".");
  else
    m.push_back("TITLE: message " + std::to_string(i));
  m.push_back("----------");
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Writes the capture to path; its size in bytes.
inline int64_t write(const std::string& path, const Spec& sp) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  int64_t n = 0;
  auto put = [&](const std::string& s) {
    fputs(s.c_str(), f);
    fputs(sp.lf ? "\n" : "\r\n", f);
    n += (int64_t)s.size() + (sp.lf ? 1 : 2);
  };
  put("CONNECT 2400");
  put("");
  put("Conference? j " + topic(0));
  put("Joining " + topic(0));
  uint32_t seed = 12345;
  for (int i = 0; i < sp.msgs; i++) {
    put("==========");
    for (auto& l : message(sp, i, seed)) put(l);
    put("");
    put("Hit <RETURN> for next message");
  }
  put("Conference? bye");
  if (fclose(f) != 0) throw std::runtime_error("cannot write " + path);
  return n;
}

}  // namespace gen
