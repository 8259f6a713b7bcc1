// The process's allocator settings for decoding: call once, early in main.
#pragma once

namespace apiclient {

// glibc hands memory back to the kernel as soon as 128 KiB lie free at the
// top of the heap, and serves every block over 128 KiB with its own
// mapping. A decoded list of a thousand records is such a block: each call
// then took fresh pages from the kernel and gave them back, which cost more
// than the decoding itself. Up to a few MiB freed are kept for the next
// call instead; the peak a command reaches does not change.
void tuneAllocator();

}  // namespace apiclient
