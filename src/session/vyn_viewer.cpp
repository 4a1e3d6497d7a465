// Session: the read marks and the viewer: a message shown a screen at a
// time, the prompt at its end, and what each key there does.
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "vyn.h"

namespace {

// The keys of the viewer's prompts, in the order the help screen lists them.
const ViewerKey viewerKeyTable[] = {
    {" ", "  ' '  continue with next unread message\n"},
    {"+", "  '+'  continue with next message\n"},
    {"-", "  '-'  backup to previous message\n"},
    {"A", "  'A'  read message again\n"},
    {"C", "  'C'  mark ALL messages in %s as read\n"},
    {"F", "  'F'  send followup comment to this message\n"},
    {"I", "  'I'  read messages in order\n"},
    {"J", "  'J'  join specific conference/topic\n"},
    {"K", "  'K'  kill COMMENTS to this message\n"},
    {"M", "  'M'  mark message as NOT read\n"},
    {"N", "  'N'  quit %s\n"},
    {"P", "  'P'  put (append) message to named file\n"},
    {"Q", "  'Q'  quit %s\n"},
    {"R", "  'R'  read messages by reference\n"},
    {"S", "  'S'  search message(s) in %s for string\n"},
    {"U", "  'U'  mark ALL messages in %s as NOT read\n"},
    {"Y", "  'Y'  continue with next unread message\n"},
    {"0123456789", "  num  read specific message number 'num'\n"},
    {"?H", nullptr},  // the help screen itself
};

}  // namespace

std::span<const ViewerKey> viewerKeyList() { return viewerKeyTable; }

namespace {

// Every key of the table, as gotkey takes them.
const char* viewerKeys() {
  static const std::string keys = [] {
    std::string all;
    for (const ViewerKey& k : viewerKeyTable) all += k.keys;
    return all;
  }();
  return keys.c_str();
}

// The keys of the message prompts, listed.
void showKeys() {
  clear();
  myprintf("\nValid single-key commands for VYN:\n");
  // A line that names the conference/topic has one %s.
  for (const ViewerKey& k : viewerKeyTable)
    if (k.help) myprintf(k.help, confnm);
}

// Number entry after the first digit c; the position + 1 of that message, or 0.
int numberEntry(int c) {
  char nb[10];
  int n = 0;
  nb[n++] = (char)c;
  while (n < 9) {
    int d = gotkey("0123456789\n\r\b", 0);
    if (d >= '0' && d <= '9') {
      nb[n++] = (char)d;
    } else if (d == '\b') {
      if (n > 0) {
        myprintf(" \b");
        n--;
      } else {
        vputch(' ');
      }
    } else {
      break;
    }
  }
  nb[n] = 0;
  // The message number type is 16 bits: the typed number keeps its low 16 bits.
  int16_t num = (int16_t)atol(nb);
  int r = num < 0 ? 0 : msgnum(num, curtop, prn);
  if (!r) myprintf("\n >> Invalid message number <<\n");
  return r;
}

// Shows message ref a screen at a time; the key that ended its paging (a
// command at a "More" prompt), or 0 when it was shown to its end or left
// with N, Q or Ctrl-C. Shown, it is read.
int showMessage(int ref, rne* rn, int* ccnt) {
  getrne(&rn[ref]);
  const MessageLines& m = shownMessage();
  clear();
  myprintf("==========================\n");
  standout();
  int header = pline() ? rowsFor(ss) : 1;
  standend();
  // The page counts rows: a line wider than the screen takes more than one,
  // and one that would not fit in what is left of the page waits for it.
  int16_t page = (int16_t)(lines - 5 - (header - 1));
  int16_t cnt = page;  // the page countdown
  int c = 0;
  // The "More" prompt; true when the paging goes on with a new page.
  auto more = [&](int shownLine) {
    standout();
    myprintf("... More (%2d%%) ... ", m.count() > 0 ? shownLine * 100 / m.count() : 100);
    standend();
    c = gotkey(viewerKeys(), 0);
    if (c == ' ' || c == 'Y') {
      c = 0;
      cnt = page = (int16_t)(lines - 3);
      myprintf("\r                    \r");
      return true;
    }
    if (c == 'N' || c == 'Q') c = 0;
    return false;
  };
  while (nextShown()) {
    int need = rowsFor(ss);
    if (need > cnt && cnt < page && !more(m.line() - 1)) break;
    showLine(ss);
    int k = inkey();
    if (k == 'Q' || k == 3) break;
    cnt = (int16_t)(cnt - need);
    if (cnt <= 0 && !more(m.line())) break;
  }
  // Shown: the message is read. Its own conference/topic is counted down.
  if (rn[ref].readit == 0) ccnt[rn[ref].contop]--;
  rn[ref].readit = 1;
  return c;
}

// The prompt at the end of a message (ref < 0: of the conference/topic) and its key.
int endPrompt(int ref, rne* rn, int* ccnt) {
  myprintf("\n");
  standout();
  // With no message current there is no number to show: the conference form.
  if (ref >= 0 && ccnt[curtop] != 0)
    myprintf("End of message # %d.  (%d left)  Next? (ynq): ", rn[ref].msg, ccnt[curtop]);
  else
    myprintf("End of %s.  Continue? (ynq): ", confnm);
  standend();
  vputch(' ');
  return gotkey(viewerKeys(), 1);
}

// What a key does: ends the viewer with a result for the reading pass,
// shows another message, or asks again.
struct KeyOutcome {
  enum { RETURN, SHOW, ASK } then;
  int value;  // RETURN: the result; SHOW: the message's position
};

KeyOutcome actOnKey(int c, int ref, rne* rn, int* ccnt, cnam_t* cname) {
  const bool cur = ref >= 0;
  auto ret = [](int v) { return KeyOutcome{KeyOutcome::RETURN, v}; };
  const KeyOutcome ask{KeyOutcome::ASK, 0};
  jnflg = 0;
  switch (c) {
    case ' ':
      vputch('Y');
      return ret(cur ? VIEW_NEXT : VIEW_LEAVE);
    case 'Y':
      return ret(cur ? VIEW_NEXT : VIEW_LEAVE);
    case '+':
      return ret(cur ? VIEW_FORWARD : VIEW_LEAVE);
    case '-':
      return ret(cur ? VIEW_BACK : VIEW_LEAVE);
    case 'A':
      return ret(cur ? VIEW_AGAIN : VIEW_LEAVE);
    case 'N':
    case 'Q':
      return ret(VIEW_LEAVE);
    case 'J':
      return joinc(cname) ? ret(VIEW_LEAVE) : ask;
    case 'K':
      if (cur) killcom(ref, rn, ccnt);
      return ask;
    case 'M':
      if (cur) {
        rn[ref].readit = 2;
        myprintf("\n Message marked as unread.\n");
      }
      return ask;
    case 'F':
      if (cur) follow(&rn[ref]);
      return ask;
    case 'P':
      if (cur) savemsg(&rn[ref]);
      return ask;
    case 'C':
      return mark(1, rn, ccnt) ? ret(VIEW_LEAVE) : ask;
    case 'U':
      return mark(0, rn, ccnt) ? ret(VIEW_LEAVE) : ask;
    case 'R':
      readrf = 1;
      myprintf("\nRead by reference.\n");
      return ask;
    case 'I':
      readrf = 0;
      myprintf("\nRead sequentially.\n");
      return ask;
    case 'S': {
      int r = search(ref, rn, ccnt);
      return r ? KeyOutcome{KeyOutcome::SHOW, r - 1} : ask;
    }
    case '?':
    case 'H':
      showKeys();
      return ask;
    default: {
      int r = c >= '0' && c <= '9' ? numberEntry(c) : 0;
      return r ? KeyOutcome{KeyOutcome::SHOW, r - 1} : ask;
    }
  }
}

}  // namespace

// ---- read marks ---------------------------------------------------------

int mark(int j, rne* rn, int* ccnt) {
  myprintf("\nMark all messages in %s as %sread", confnm, j ? "" : "un");
  if (getyn() == 0) return 0;
  for (int i = 0; i < rncnt; i++) {
    if (rn[i].contop != curtop) continue;
    if (rn[i].readit != 0 && j == 0)
      ccnt[curtop]++;
    else if (rn[i].readit == 0 && j != 0)
      ccnt[curtop]--;
    rn[i].readit = (char)j;
  }
  return 1;
}

void fixmark(int* ccnt, rne* rn) {
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit == 2) {
      rn[i].readit = 0;
      ccnt[rn[i].contop]++;
    }
}

// ---- the viewer ---------------------------------------------------------

// The pause between screens of a long error message.
void spause() {
  standout();
  myprintf("... Press SPACE BAR for more ... ");
  standend();
  gotkey(" ", -1);
}

ViewerResult showrn(int ref, rne* rn, int* ccnt, cnam_t* cname) {
  // A key that ended the paging is acted on at once, with no prompt.
  int c = ref >= 0 ? showMessage(ref, rn, ccnt) : 0;
  for (;;) {
    if (!c) c = endPrompt(ref, rn, ccnt);
    KeyOutcome k = actOnKey(c, ref, rn, ccnt, cname);
    if (k.then == KeyOutcome::RETURN) return (ViewerResult)k.value;
    c = 0;
    if (k.then == KeyOutcome::SHOW) {
      ref = k.value;
      c = showMessage(ref, rn, ccnt);
    }
  }
}
