// The code of heapretention.h: keeping the large per-image buffers of the programs allocated
// between images.

#include "heapretention.h"

#include <cstdlib>  // defines __GLIBC__ with the GNU C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void retainFreedMemory(bool oneHeap) {
#if defined(__GLIBC__)
    // 32 MiB is the largest mapping threshold the library accepts on 64-bit systems; setting it
    // also turns off the library's own threshold adjustment.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Each growth of the heap asks the system for 64 MiB more than needed (address space only:
    // a page costs memory once written). Growing the heap holds the heap's lock and the
    // process's memory map, which stalls every other thread that allocates or touches a fresh
    // page meanwhile; with this padding a run grows it a few times instead of once per large
    // buffer.
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    if (oneHeap) mallopt(M_ARENA_MAX, 1);
#else
    (void)oneHeap;
#endif
}
