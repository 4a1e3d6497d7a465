// Reader commands: the answer prompt of the conference level.
#include "commands.h"
#include "screen/screen.h"
#include "vyn.h"

namespace {

// The keys of the conference prompts, listed.
void showConferenceKeys() {
  bool intab = curtop < cnames;
  myprintf("\nValid single-key commands here:\n");
  myprintf("  ' '  %s\n", intab ? "read topic" : "quit");
  myprintf("  'Y'  same\n");
  if (intab) myprintf("  'C'  mark ALL messages in %s as read\n", confnm ? confnm : "");
  myprintf("  'J'  join specific conference/topic\n");
  myprintf("  'N'  %s\n", intab ? "skip topic" : "continue reading");
  myprintf("  'Q'  quit\n");
}

}  // namespace

// The answer prompt of the conference level.
Answer getynq() {
  for (;;) {
    myprintf("? (ynq): ");
    switch (gotkey("YN Q?HCJ", 1)) {
      case ' ':
        vputch('Y');
        return ANSWER_YES;
      case 'Y':
        return ANSWER_YES;
      case 'N':
        return ANSWER_NO;
      case 'Q':
        return ANSWER_QUIT;
      case 'C':
        return ANSWER_MARK;
      case 'J':
        if (joinc(pcnam)) return ANSWER_JOINED;
        break;
      default:  // ? or H
        clear();
        showConferenceKeys();
        break;
    }
    myprintf("\nOption");
  }
}
