// Builds message files in the stored layout, with correct character counts.
#pragma once
#include <xxhash.h>

#include <set>
#include <string>
#include <vector>

struct Msg {
  std::string ct;  // conference/topic
  int num;
  std::vector<std::string> body;
  int cmnt = 0;  // "This is a comment to message N."
  std::string author = "member1";
};

// The message's lines from its header on, as the line reader gives them back.
inline std::vector<std::string> msglines(const Msg& m) {
  int chars = 0;
  for (auto& b : m.body) chars += (int)b.size() + 1;
  std::vector<std::string> v;
  v.push_back(m.ct + " #" + std::to_string(m.num) + ", from " + m.author + ", " + std::to_string(chars) +
              " chars, Mon Mar  2 21:14:07 1992");
  if (m.cmnt) v.push_back("This is a comment to message " + std::to_string(m.cmnt) + ".");
  v.push_back("----------");
  for (auto& b : m.body) v.push_back(b);
  return v;
}

// A file: separator, then the message's lines, each ending in eol.
inline std::string msgfile(const std::vector<Msg>& ms, const std::string& eol = "\n",
                           const std::string& lead = "") {
  std::string s = lead;
  for (auto& m : ms) {
    s += "==========" + eol;
    for (auto& l : msglines(m)) s += l + eol;
  }
  return s;
}

// The messages of a file's text, as "ct #num": every header line after a
// separator line.
inline void messagesIn(const std::string& s, std::multiset<std::string>& into) {
  size_t p = 0;
  while ((p = s.find("==========", p)) != std::string::npos) {
    p += 10;
    while (p < s.size() && (s[p] == '\r' || s[p] == '\n')) p++;
    size_t e = s.find(',', p);
    if (e == std::string::npos) break;
    into.insert(s.substr(p, e - p));
  }
}

// What the next start reads of a capture of the bytes from, given the text
// of the FROM.SKP beside it: what follows the prefix it notes as consumed,
// when from still begins with that prefix (proven here with the library's
// XXH3 directly, not through the program); all of it otherwise.
inline std::string captureNextReads(const std::string& from, const std::string& skip) {
  long long len = 0, whole = 0;
  unsigned long long sum = 0;
  if (sscanf(skip.c_str(), "vyn consumed 1\nprefix %lld %llx %lld", &len, &sum, &whole) == 3 && len >= 0 &&
      (size_t)len <= from.size() && XXH3_64bits(from.data(), (size_t)len) == sum)
    return from.substr((size_t)len);
  return from;
}
