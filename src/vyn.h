// VYN: offline reader for BIX conference messages.
// The message index record, the capacities of a run and the shared globals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

constexpr int RNMAX = 2000;  // messages in the index
constexpr int CNMAX = 256;   // conference/topic names in the table
constexpr int CNLEN = 32;    // one name: 31 characters and the NUL
constexpr int THMAX = 600;   // thread stack entries
constexpr int SSLEN = 100;   // the shared line buffer ss
constexpr int LBIG = 800;    // a normalised line at its longest: 98 bytes, every one a tab
// The separator line before each message the update and P write.
inline constexpr char SEPLN[] = "==========\r\n";
constexpr int STRLEN = 64;  // srch, sfile, file_name, edname, edparms

// One message of the index; the field widths are those of the stored format.
struct rne {
  int16_t contop;  // position of its conference/topic in the table
  int32_t recd;    // offset of its header line in its file
  int16_t msg;     // message number
  int16_t cmnt;    // number of the message it comments on, 0 for none
  int16_t ult;     // thread number
  int16_t lcnt;    // lines, counted from the header line
  char readit;     // 0 unread, 1 read, 2 marked unread
  char ftyp;       // 0 conference file, 1 capture file, 2 capture file (background),
                   // plus FT_SHORT when its file ended before its character count
};
constexpr char FT_FILE = 3;   // the bits of ftyp that say which file
constexpr char FT_SHORT = 4;  // the body ended at the end of the file, short of its count

typedef char cnam_t[CNLEN];

class Console;
class Checksum;
extern Console* con;  // the console every screen and key function goes through

// ---- session (vyn.cpp) --------------------------------------------------
extern rne* prn;                // the message index of the run
extern cnam_t* pcnam;           // the conference table of the run
extern int* pccnt;              // the unread counts of the run
extern int rncnt;               // index entries in use
extern int cnames;              // names in use
extern int curtop;              // current conference/topic
extern char* confnm;            // its name
extern int jnflg;               // a conference/topic was just joined
extern int readrf;              // 1 by reference, 0 sequentially
extern int reflvl;              // depth of the thread stack
extern char file_name[STRLEN];  // the conference file's name
extern FILE* filf;              // conference file stream (null: not open)
extern FILE* fili;              // capture file stream (null: not open or not used)
extern FILE* filo;              // the update's output stream

// ---- the scan, the line shown, the search and the save (store/, commands/)
extern int confdn;          // the scan of the current stream is complete
extern int32_t lastsk;      // where the scan resumes
extern char ss[SSLEN];      // the shared line buffer: the line the viewer shows, a typed line
extern char srch[STRLEN];   // search string, upper-cased
extern char sfile[STRLEN];  // save-file name
extern int tableFull;       // the scanner waits for room in the conference table
