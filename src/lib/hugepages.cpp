// The code of ovra/hugepages.h: transparent huge pages under large buffers.

#include "ovra/hugepages.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ovra {

namespace {

constexpr std::uintptr_t kHugePage = kHugePageBytes;
// Free memory in blocks of at least a huge page below which nothing is advised: a few times
// what a large photograph's scan on many threads takes.
constexpr long long kHugeBlocksWanted = 256LL << 20;

}  // namespace

long long freeHugeBlockBytes(const std::string& buddyinfo, long long pageBytes) {
    // (Pages of at most 1 GiB and orders below 24 keep every block size within 2^54.)
    if (pageBytes <= 0 || pageBytes > (1LL << 30)) return -1;
    std::istringstream lines(buddyinfo);
    std::string line;
    long long bytes = 0;
    bool any = false;
    while (std::getline(lines, line)) {
        // "Node 0, zone   Normal   n0 n1 ... n10": n_k free blocks of 2^k pages.
        const std::size_t zone = line.find("zone");
        if (zone == std::string::npos) continue;
        std::istringstream fields(line.substr(zone + 4));
        std::string name;
        if (!(fields >> name)) continue;
        long long count = 0;
        for (int order = 0; order < 24 && fields >> count; ++order) {
            const long long block = pageBytes << order;
            if (count < 0) return -1;
            if (block >= static_cast<long long>(kHugePageBytes) && count > 0) {
                if (count > (std::numeric_limits<long long>::max() - bytes) / block) return -1;
                bytes += count * block;
            }
            any = true;
        }
    }
    return any ? bytes : -1;
}

bool hugePagesWorthAsking() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    static const bool worth = []() {
        try {
            std::ifstream buddies("/proc/buddyinfo");
            std::stringstream text;
            text << buddies.rdbuf();
            return freeHugeBlockBytes(text.str(), sysconf(_SC_PAGESIZE)) >= kHugeBlocksWanted;
        } catch (...) {
            return false;
        }
    }();
    return worth;
#else
    return false;
#endif
}

bool adviseHugePagesWithin(void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    if (begin == nullptr || bytes > std::numeric_limits<std::uintptr_t>::max() - at) return false;
    const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
    if (first < at || end <= first || !hugePagesWorthAsking()) return false;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
#else
    (void)begin;
    (void)bytes;
    return false;
#endif
}

}  // namespace ovra
