// The checksum the update proves its files with: the library's XXH3.
#include "platform.h"

// On x86 the library's run-time dispatch takes the widest vector unit the
// processor has (AVX2, AVX-512), where the plain entry stays with SSE2.
// The values are the same either way.
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#endif

Checksum::Checksum() { XXH3_64bits_reset(&state); }

void Checksum::add(const char* p, size_t n) {
  if (!n) return;
  XXH3_64bits_update(&state, p, n);
  count += n;
}

uint64_t Checksum::value() const { return XXH3_64bits_digest(&state); }
