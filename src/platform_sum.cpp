// The checksum the update proves its files with.
#include "platform.h"

#include <cstring>

void Checksum::block(const char* p) {
  for (int i = 0; i < 4; i++) {
    uint64_t w;
    memcpy(&w, p + 8 * i, 8);
    lane[i] = (lane[i] ^ w) * 0x100000001b3ULL;
  }
}

void Checksum::add(const char* p, size_t n) {
  count += n;
  if (held) {
    size_t k = n < 32 - held ? n : 32 - held;
    memcpy(pending + held, p, k);
    held += (unsigned)k;
    p += k;
    n -= k;
    if (held < 32) return;
    block(pending);
    held = 0;
  }
  for (; n >= 32; p += 32, n -= 32) block(p);
  memcpy(pending, p, n);
  held = (unsigned)n;
}

uint64_t Checksum::value() const {
  Checksum c = *this;
  memset(c.pending + c.held, 0, 32 - c.held);
  c.block(c.pending);
  uint64_t h = c.count * 0x9e3779b97f4a7c15ULL;
  for (uint64_t l : c.lane) h = (h ^ l ^ (l >> 31)) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}
