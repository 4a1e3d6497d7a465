// The checksum the update proves its files with: the library's XXH3.
#include "platform.h"

Checksum::Checksum() { XXH3_64bits_reset(&state); }

void Checksum::add(const char* p, size_t n) {
  if (!n) return;
  XXH3_64bits_update(&state, p, n);
  count += n;
}

uint64_t Checksum::value() const { return XXH3_64bits_digest(&state); }
