// Reader commands: the answer prompt of the conference level.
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

// The answer prompt of the conference level: 1 Y, 0 N, -1 Q, -2 joined, -3 C.
int getynq() {
  for (;;) {
    myprintf("? (ynq): ");
    switch (gotkey("YN Q?HCJ", 1)) {
      case ' ':
        vputch('Y');
        return 1;
      case 'Y':
        return 1;
      case 'N':
        return 0;
      case 'Q':
        return -1;
      case 'C':
        return -3;
      case 'J':
        if (joinc(pcnam)) return -2;
        break;
      default:  // ? or H
        clear();
        showConferenceKeys();
        break;
    }
    myprintf("\nOption");
  }
}
