// A search string typed at the prompt (the bytes up to the first line end)
// over a conference file (the rest): each conference/topic searched from its
// start and continued from every message found.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  freshrun();
  size_t k = 0;
  while (k < size && data[k] != '\n' && data[k] != '\r') k++;
  size_t typed = k < size ? k + 1 : k;
  fc.script(data, typed);
  strcpy(file_name, "CONF.BIX");
  filf = memin(data + typed, size - typed);
  try {
    while (getrns(0, rn, cname, ccnt)) {
    }
    for (int ct = 0; ct < cnames; ct++) {
      curtop = ct;
      int ref = -1;
      for (;;) {
        int r = search(ref, rn, ccnt);
        if (r == 0) break;
        FUZZ_CHECK(r > ref + 1 && r <= rncnt && rn[r - 1].contop == ct);
        ref = r - 1;
      }
      FUZZ_CHECK(memchr(srch, 0, sizeof srch));
      for (const char* p = srch; *p; p++) FUZZ_CHECK(*p >= 32 && *p < 127 && !(*p >= 'a' && *p <= 'z'));
    }
  } catch (FuzzExit& e) {
    FUZZ_CHECK(e.status == 1);
  }
  fclose(filf);
  filf = nullptr;
  return 0;
}
