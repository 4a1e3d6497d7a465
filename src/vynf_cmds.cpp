// Reader commands: conference prompt, search, save, follow-up, join.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "vyn.h"

char srch[STRLEN];   // search string, upper-cased; empty: none set
char sfile[STRLEN];  // save-file name; empty: none set

namespace {

// The single left-to-right pass of search and join: it never backs up, so
// an occurrence is found only where an attempt begins (AB is not in AAB).
// With wild, a ? in the pattern stands for any one character.
int onepass(const char* text, size_t n, const char* pat, bool wild) {
  if (!pat[0]) return 0;
  const char* p = pat;
  for (size_t i = 0; i < n && text[i]; i++) {
    if (*p == text[i] || (wild && *p == '?'))
      p++;
    else
      p = pat;
    if (!*p) return 1;
  }
  return 0;
}

// A bounded copy that always ends in a NUL.
void copyin(char* to, size_t n, const char* from) { snprintf(to, n, "%s", from ? from : ""); }

void helpscr() {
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
        helpscr();
        break;
    }
    myprintf("\nOption");
  }
}

// Next message after ref in the current conference/topic holding srch;
// its index position + 1, or 0.
int search(int ref, rne* rn, int*) {
  if (srch[0]) {
    myprintf("\nContinue search for: %s", srch);
    int a = getyn();
    if (a < 0) return 0;
    if (a == 0) srch[0] = 0;
  }
  if (!srch[0]) {
    myprintf("\nSearch string: ");
    if (!getss(srch)) {
      srch[0] = 0;
      return 0;
    }
    ucase(srch);
  }
  for (int i = ref < -1 ? 0 : ref + 1; i < rncnt; i++) {
    if (rn[i].contop != curtop) continue;
    getrne(&rn[i]);
    if (strmatch()) return i + 1;
  }
  return 0;
}

// Does a line of the message positioned by getrne hold srch.
int strmatch() {
  char ln[LBIG];  // the whole normalised line, so no column is missed
  while (cline++ != mline) {
    if (!getlin(ln, curf)) return 0;
    ucase(ln);
    if (onepass(ln, sizeof ln, srch, true)) return 1;
  }
  return 0;
}

// Default save-file name from the conference/topic: abc.de/main -> abc-de.BIX.
void savnam() {
  copyin(sfile, sizeof sfile, confnm);
  sfile[8] = 0;  // the cut at 8 comes before the one at /
  if (char* sl = strchr(sfile, '/')) *sl = 0;
  for (char* p = sfile; *p; p++)
    if (*p == '.') *p = '-';
  strcat(sfile, ".BIX");
}

// Append the message to the file the user names, as "==========" and its lines.
void savemsg(rne* rnp) {
  if (sfile[0]) {
    myprintf("\nSave/append to file %s", sfile);
    int a = getyn();
    if (a < 0) return;
    if (a == 0) sfile[0] = 0;
  }
  if (!sfile[0]) {
    myprintf("\nSave/append to file: ");
    if (!getss(sfile)) {
      sfile[0] = 0;
      return;
    }
  }
  FILE* f = fopen(sfile, "ab");
  if (!f) {
    myprintf("\n###  Cannot open %s  ###\n", sfile);
    sfile[0] = 0;  // forgotten, so the next P asks for a name
    return;
  }
  getrne(rnp);
  fputs("==========\r\n", f);
  char ln[LBIG];  // saved lines are whole
  while (cline++ != mline) {
    if (!getlin(ln, curf)) break;
    fprintf(f, "%s\r\n", ln);
  }
  fclose(f);
}

// Queue a follow-up comment to the message as BIX commands in TO.BIX.
void follow(rne* rnp) {
  myprintf("\nCOMMENT to this message.  Are you sure");
  if (getyn() != 1) return;
  copyin(ss, sizeof ss, confnm);
  char* top = strchr(ss, '/');
  if (!top) {
    myprintf("\n###  Weird conference name  ###\n");
    return;
  }
  *top++ = 0;  // conference before the first /, topic after it
  FILE* fil = fopen("TO.BIX", "ab");
  if (!fil) {
    myprintf("\n###  Cannot open TO.BIX  ###\n");
    return;
  }
  fprintf(fil, "join %s %s\r\ncomment %d\r\n", ss, top, (int)rnp->msg);

  char ln[LBIG];
  bool typed = !edname[0];
  if (!typed) {
    FILE* ofil = fopen("VYNTXT99.TMP", "wb");
    if (!ofil) {
      myprintf("\n###  Cannot open VYNTXT99.TMP  ###\n");
      fputs(".\r\nquit\r\n", fil);  // end the comment begun above as abandoned
      fclose(fil);
      return;
    }
    fputs("\r\n", ofil);
    myprintf("\nInclude original message in followup");
    int a = getyn();
    if (a < 0) {
      fputs(".\r\nquit\r\n", fil);
      fclose(ofil);
      fclose(fil);
      return;
    }
    if (a == 1) {
      getrne(rnp);
      fputs(">==========\r\n", ofil);
      while (cline++ != mline) {
        if (!getlin(ln, curf)) break;
        fprintf(ofil, ">%s\r\n", ln);
      }
    }
    fclose(ofil);
    if (editfile("VYNTXT99.TMP")) {
      myprintf("\n###  Editor not found  ###\n");
      typed = true;
    } else {
      if (FILE* r = ptxtopen("VYNTXT99.TMP")) {
        while (getlin(ln, r)) {
          if (ln[0] == '.') ln[0] = ':';  // a lone . would end the comment early
          fprintf(fil, "%s\r\n", ln);
        }
        fclose(r);
        remove("VYNTXT99.TMP");
      }
      fputs(".\r\n", fil);
    }
  }
  if (typed) {
    myprintf("\nEnter lines one at a time.  Period on line by itself to end.\n\n");
    do {
      vputch('>');
      getss(ss);
      fprintf(fil, "%s\r\n", ss);
    } while (strcmp(ss, ".") != 0);
  }
  myprintf("\n\nEnd of comment.  Send");
  fputs(getyn() == 1 ? "add\r\n" : "quit\r\n", fil);
  fclose(fil);
}

// Ask for a conference/topic until one matches exactly (1) or the line is empty (0).
int joinc(cnam_t* cname) {
  for (;;) {
    myprintf("\n\nConference/topic to join: ");
    if (!getss(ss)) return 0;
    for (int i = 0; i < cnames; i++)
      if (strncmp(ss, cname[i], CNLEN) == 0) {
        curtop = i;
        jnflg = 1;
        return 1;
      }
    myprintf("\nNothing matches.  Partial matches are:\n");
    for (int i = 0; i < cnames; i++)
      if (onepass(cname[i], CNLEN, ss, false)) myprintf("  %.*s\n", CNLEN, cname[i]);
  }
}
