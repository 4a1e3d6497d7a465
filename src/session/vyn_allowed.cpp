// Session: what the update must be allowed to do, found out before it
// writes anything: past its mark it can only go on, so a rename or a delete
// that the folder forbids must stop it while nothing is changed yet.
#include "screen/screen.h"
#include "vyn_update.h"

namespace {

// May name go (renamed over, or renamed and deleted)? Else its line.
bool mayGo(const char* name, const char* what) {
  if (mayRemoveEntry(name)) return true;
  myprintf(
      "\n###  Cannot %s %s  ###\nIt is another user's, in a folder where only a file's owner may move it.\n",
      what, name);
  return false;
}

}  // namespace

bool updateMayFinish(const UpdateFiles& u, bool conf) { return !conf || mayGo(u.target, "replace"); }
