#ifndef OVRA_HUGEPAGES_H
#define OVRA_HUGEPAGES_H

// Transparent huge pages under large buffers: a fresh page costs about the same whatever its
// size, and a page fault several microseconds on some virtual machines, so a buffer of tens of
// megabytes written once per image costs thousands of faults in 4 KiB pages and a few dozen
// in 2 MiB pages.

#include <cstddef>
#include <string>

namespace ovra {

// The size of a huge page (of the blocks the functions below count and advise): 2 MiB.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// The free memory in blocks of at least 2 MiB that buddyinfo, the text of Linux's
// /proc/buddyinfo ("Node 0, zone   Normal   n0 n1 ...": n_k free blocks of 2^k pages), lists
// over all its zones (orders below 24), for pages of pageBytes (1 to 2^30); -1 otherwise and when
// the text lists no zone's counts, a count is negative or the sum overflows. Throws only
// std::bad_alloc.
long long freeHugeBlockBytes(const std::string& buddyinfo, long long pageBytes);

// Whether huge pages are worth asking for: false where the system's memory held less than
// 256 MiB free in blocks of 2 MiB or more when first asked (freeHugeBlockBytes of
// /proc/buddyinfo; also where that list cannot be read), for each huge page would then wait for
// the system to compact memory, which costs far more than the faults saved. Read once per
// process. Throws nothing; thread-safe.
bool hugePagesWorthAsking();

// Asks the system to back the 2 MiB blocks that lie wholly within the `bytes` bytes at `begin`
// (memory the caller has mapped, read-write, such as a buffer it allocated) with transparent
// huge pages, where hugePagesWorthAsking() (huge pages follow the request in Linux's "madvise"
// mode; in its "always" mode the request still makes faults there wait for compaction where
// the system's "defrag" setting says so). Contents are unchanged; the advice stays with the
// memory after the buffer is freed. True when asked (also where the system's mode is "never":
// the request is taken and changes nothing); false, and nothing asked, where huge pages are not
// worth asking for, no whole block lies within, or the system refuses the request (its kernel
// has no transparent huge pages: errno EINVAL; errno is set only by a refusal). Throws nothing;
// thread-safe.
bool adviseHugePagesWithin(void* begin, std::size_t bytes);

}  // namespace ovra

#endif
