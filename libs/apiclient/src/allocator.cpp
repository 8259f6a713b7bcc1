/*
 * Raises glibc's mmap threshold to 4 MiB and its trim threshold to 8 MiB.
 */
#include "apiclient/allocator.h"

#include <malloc.h>

namespace apiclient {

void tuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

}  // namespace apiclient
