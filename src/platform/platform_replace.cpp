// Replacing a file by one written beside it, and appending a block to a
// file whole or not at all: the two ways the program changes a file of the
// user's that it does not make new.
#include <cerrno>
#include <climits>

#include "platform.h"
#include "platform_own.h"

bool scratchCreate(ScratchFile& sc, const char* name, char* buf, size_t n) {
  sc = ScratchFile{};
  sc.name = name;
  sc.out = createNew(name);
  if (!sc.out) return false;
  if (buf) setvbuf(sc.out, buf, _IOFBF, n);
  fixOffset(sc.out);
  sc.id = idOfStream(sc.out);
  return true;
}

bool scratchClose(ScratchFile& sc) {
  bool ok = flushToDisk(sc.out);
  int e = errno;
  if (!closeFile(sc.out) && ok) {
    ok = false;
    e = errno;
  }
  sc.out = nullptr;
  if (!ok) errno = e ? e : EIO;
  return ok;
}

bool scratchIsOurs(const ScratchFile& sc) { return sameFile(idOfEntry(sc.name), sc.id); }

void scratchDiscard(ScratchFile& sc) {
  int e = errno;
  if (sc.out) closeFile(sc.out);
  sc.out = nullptr;
  if (sc.name && scratchIsOurs(sc)) removeFile(sc.name);
  errno = e;
}

ReplaceStep replaceWith(const char* scratch, const char* target, bool mayReplace) {
  if (!(mayReplace ? renameOver(scratch, target) : renameToNew(scratch, target)))
    return REPLACE_RENAME_FAILED;
  return flushFolderOf(target) ? REPLACE_DONE : REPLACE_FLUSH_FAILED;
}

bool appendOpen(Appending& a, const char* name, bool own) {
  a = Appending{};
  a.name = name;
  a.made = access(name, F_OK) != 0;
  a.out = openToAppend(name, own);
  if (!a.out) return false;
  a.before = fileLength(a.out);
  if (a.before >= 0) return true;
  int e = errno;
  closeFile(a.out);
  a.out = nullptr;
  errno = e;
  return false;
}

AppendEnd appendClose(Appending& a, bool ok) {
  ok = ok && flushToDisk(a.out);
  int e = errno;
  if (!closeFile(a.out) && ok) {
    ok = false;
    e = errno;
  }
  a.out = nullptr;
  if (ok) return !a.made || flushFolderOf(a.name) ? APPEND_OK : APPEND_UNFLUSHED;
  // A file the block made goes; through a link, the file it made, not the link.
  char made[PATH_MAX];
  bool back = a.made && linkTarget(a.name, made, sizeof made) ? removeFile(made) : cutBack(a.name, a.before);
  if (!back) return APPEND_PARTIAL;  // errno: why the cut-back failed
  errno = e ? e : EIO;
  return APPEND_FAILED;
}
