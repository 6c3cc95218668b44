#ifndef RAVELO_HEAPRETENTION_H
#define RAVELO_HEAPRETENTION_H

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
// 4 KiB, where the system maps huge pages on request (Linux's "madvise" mode).
// A fresh page costs the same whatever its size, and a fault several microseconds on some
// virtual machines: about 9,000 faults for a 1280 x 960 photograph on eight threads. Only
// address space the heap already holds is advised (nothing is reserved); call again after
// the heap may have grown (say, after reading an image, or before each job of a scan) to advise
// the part grown since; a call that finds the heap's end where the last one left it costs one
// system call. Peak memory can grow by up to 2 MiB where the heap ends. Where huge pages are
// not worth asking for (ovra::hugePagesWorthAsking: too little memory free in blocks of 2 MiB,
// or a host that backs them afresh where small pages are cheap), asks for small pages instead
// (ovra::adviseHugePagesWithin), which keeps a system that maps huge pages unasked (Linux's
// "always" mode) from doing so. Does nothing where the heap is not the C library's (a
// sanitizer's allocator) or the system has no such request. Throws nothing. Thread-safe.
void adviseHugePages();

#endif
