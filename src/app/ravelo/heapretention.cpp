// The code of heapretention.h: keeping the large per-image buffers of the programs allocated
// between images, on huge pages where the system gives them.

#include "heapretention.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ with the GNU C library
#include <mutex>

#include "ovra/hugepages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(SYS_brk)
constexpr std::uintptr_t kHugePage = ovra::kHugePageBytes;

struct HugeAdvice {
    std::mutex lock;
    bool started = false;
    // Where the advised part of the heap begins (it ends at the break), a huge page boundary;
    // 0 where the heap is not the program break's or the system refuses the advice.
    std::uintptr_t begin = 0;
    // The break (rounded down to a huge page) when last advised.
    std::uintptr_t top = 0;
};

HugeAdvice& hugeAdvice() {
    static HugeAdvice advice;
    return advice;
}

// The program break, from the system (glibc's own copy is written under its heap's lock).
std::uintptr_t programBreak() {
    return static_cast<std::uintptr_t>(syscall(SYS_brk, 0));
}
#endif

}  // namespace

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
    adviseHugePages();
#else
    (void)oneHeap;
#endif
}

void adviseHugePages() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && defined(SYS_brk)
    HugeAdvice& advice = hugeAdvice();
    std::lock_guard<std::mutex> hold(advice.lock);
    if (!advice.started) {
        advice.started = true;
        // A block from the heap marks where the advised part may begin (what lies below is the
        // few allocations made before; the huge page holding them may hold other mappings).
        // With the padding above, asking for it also grows the heap by 64 MiB.
        void* probe = std::malloc(256 * 1024);
        const auto at = reinterpret_cast<std::uintptr_t>(probe);
        std::free(probe);
        const std::uintptr_t top = programBreak();
        // A block above the break, or far below it, is not from the break's heap.
        if (probe == nullptr || at >= top || top - at > (std::uintptr_t(1) << 30)) return;
        advice.begin = (at + kHugePage - 1) & ~(kHugePage - 1);
    }
    if (advice.begin == 0) return;
    // Asked again only where the break moved since: the whole part then, for advising a part
    // already advised changes nothing, and a part the heap gave back and took again is advised
    // anew (unless it ends where the heap ended at the last call: then its pages are only
    // smaller).
    const std::uintptr_t top = programBreak() & ~(kHugePage - 1);
    if (top == advice.top) return;
    advice.top = top;
    if (top <= advice.begin) return;
    errno = 0;
    if (!ovra::adviseHugePagesWithin(reinterpret_cast<void*>(advice.begin), top - advice.begin)) {
        // Where the system has no transparent huge pages there is nothing to do, then or later;
        // any other refusal (part of the heap given back meanwhile, too many mappings) is tried
        // again at the next call.
        if (errno == EINVAL)
            advice.begin = 0;
        else
            advice.top = 0;
    }
#endif
}
