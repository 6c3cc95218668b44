#ifndef RAVELO_HEAPRETENTION_H
#define RAVELO_HEAPRETENTION_H

#include <string>

// The programs allocate and free the same large buffers for every image and pyramid level
// (images, levels, gradient maps). By default the C library hands each buffer above a few
// hundred kilobytes straight back to the system and maps fresh zeroed pages for the next one,
// which costs a page fault per 4 KiB on every image.

// Lets freed buffers of up to 32 MiB be reused from the heap instead of being unmapped, and
// stops the heap from being trimmed below its peak (larger buffers are still mapped apart and
// returned at once); the heap grows in steps of at least 64 MiB of address space. Peak memory
// stays that of the largest working set. With oneHeap, every
// thread allocates from the one heap (the C library otherwise gives threads heaps of their own,
// each kept at its own peak), so that a buffer one thread frees is reused by any other: for
// programs whose threads allocate a few large buffers per job, where sharing the heap's lock
// costs nothing. Then asks for huge pages on the heap as adviseHugePages() does. Does nothing
// where the C library offers no such setting; throws nothing. Call once at program start,
// before threads.
void retainFreedMemory(bool oneHeap = false);

// Asks the system to back the main heap (the one retainFreedMemory() grows, from the first
// call on) with transparent huge pages: one page fault per 2 MiB written instead of one per
// 4 KiB, where the system maps huge pages on request (Linux's "madvise" mode, its default).
// A fresh page costs the same whatever its size, and a fault several microseconds on some
// virtual machines: about 9,000 faults for a 1280 x 960 photograph on eight threads. Only
// address space the heap already holds is advised (nothing is reserved); call again after
// the heap may have grown (say, after reading an image) to advise the part grown since. Peak
// memory can grow by up to 2 MiB where the heap ends. Does nothing where the heap is not the
// C library's (a sanitizer's allocator), the system has no such request, or, at the first
// call, the system's memory holds less than 256 MiB free in blocks of 2 MiB or more
// (freeHugeBlockBytes of /proc/buddyinfo): each huge page would then wait for the system to
// compact memory. Throws nothing. Thread-safe.
void adviseHugePages();

// The free memory in blocks of at least 2 MiB that buddyinfo, the text of Linux's
// /proc/buddyinfo ("Node 0, zone   Normal   n0 n1 ...": n_k free blocks of 2^k pages), lists
// over all its zones (orders below 24), for pages of pageBytes (1 to 2^30); -1 otherwise and when
// the text lists no zone's counts, a count is negative or the sum overflows. Throws only
// std::bad_alloc.
long long freeHugeBlockBytes(const std::string& buddyinfo, long long pageBytes);

#endif
