#ifndef OVRA_HUGEPAGES_H
#define OVRA_HUGEPAGES_H

// Transparent huge pages under large buffers: a fresh page mostly costs about the same whatever
// its size, and a page fault several microseconds on some virtual machines, so a buffer of tens
// of megabytes written once per image costs thousands of faults in 4 KiB pages and a few dozen
// in 2 MiB pages. Not where the host takes back the memory its guest leaves free and small
// pages are cheap: there a huge page must be backed afresh and costs more than its small ones.

#include <cstddef>
#include <string>

namespace ovra {

// The size of a huge page (of the blocks the functions below count and advise): 2 MiB.
constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// The free memory in blocks of at least 2 MiB that buddyinfo, the text of Linux's
// /proc/buddyinfo ("Node 0, zone   Normal   n0 n1 ...": n_k free blocks of 2^k pages), lists
// over all its zones (orders below 24), for pages of pageBytes (1 to 2^30); -1 otherwise and when
// the text lists no zone's counts, a count is negative or no whole number within long long, or
// the sum overflows. Throws only std::bad_alloc.
long long freeHugeBlockBytes(const std::string& buddyinfo, long long pageBytes);

// Whether the features text of a virtio device (its sysfs "features" file: one '0' or '1' per
// feature bit, bit 0 first, then a line end) has bit 5 set, which for a memory balloon means
// that the guest reports its free memory to the host and the host takes those pages back.
// False for a shorter text or one holding other characters. Throws only std::bad_alloc.
bool balloonReportsFreePages(const std::string& features);

// Whether the host of this system takes back the memory the system leaves free: a virtio memory
// balloon with free page reporting (balloonReportsFreePages of the features of a device under
// /sys/bus/virtio/drivers/virtio_balloon). False where none is found or nothing can be read.
// Throws nothing.
bool hostReclaimsFreeMemory();

// The least time in microseconds that writing a fresh 4 KiB (small) page took over a few pages
// mapped for the measurement (and unmapped after it); negative where they cannot be mapped.
// About 30 microseconds in all. Throws nothing.
double smallPageFaultMicros();

// Whether huge pages pay, given the free memory in blocks of 2 MiB or more (freeHugeBlockBytes),
// whether the host takes back free memory (hostReclaimsFreeMemory) and what a fresh small page
// costs (smallPageFaultMicros, negative for unknown):
// - not with less than 256 MiB free in such blocks: each huge page would wait for the system to
//   compact memory, which costs far more than the faults saved;
// - where the host takes back free memory, only where a small page costs at least 4 us. The
//   host must back a huge page afresh once its memory lay free for a few seconds, which made a
//   2 MiB page cost about 2.3 ms (1.1 ms a megabyte, against 0.4 for small pages at 1.5 us each),
//   and the first photograph on eight threads after ten idle seconds take 100 ms with huge
//   pages, 85 ms without. Where page faults are costly anyway (shadowed page tables: about 11 us a
//   small page, 2.7 ms a megabyte) huge pages still cost less.
// - otherwise they do (a fresh page costs about the same whatever its size).
// Throws nothing.
bool hugePagesPay(long long freeHugeBytes, bool hostReclaims, double smallFaultMicros);

// Whether huge pages are worth asking for here: hugePagesPay of /proc/buddyinfo (false where it
// cannot be read), hostReclaimsFreeMemory and, where that holds, smallPageFaultMicros; found
// once per process (the first call takes the measurement). Throws nothing; thread-safe.
bool hugePagesWorthAsking();

// Asks the system to back the 2 MiB blocks that lie wholly within the `bytes` bytes at `begin`
// (memory the caller has mapped, read-write, such as a buffer it allocated) with transparent
// huge pages where hugePagesWorthAsking() (huge pages follow the request in Linux's "madvise"
// mode; in its "always" mode the request still makes faults there wait for compaction where
// the system's "defrag" setting says so), else with small pages (which matters in the "always"
// mode, where the system maps huge pages unasked). Contents are unchanged; the advice stays
// with the memory after the buffer is freed. True when asked (also where the system's mode is
// "never": the request is taken and changes nothing); false, and nothing asked, where no whole
// block lies within or the system refuses the request (its kernel has no transparent huge
// pages: errno EINVAL; errno is set only by a refusal). Throws nothing; thread-safe.
bool adviseHugePagesWithin(void* begin, std::size_t bytes);

// adviseHugePagesWithin asking for huge pages, or for small pages, whether or not huge pages
// are worth asking for here.
bool requestHugePagesWithin(void* begin, std::size_t bytes);
bool requestSmallPagesWithin(void* begin, std::size_t bytes);

}  // namespace ovra

#endif
