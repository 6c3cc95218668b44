// The code of ovra/hugepages.h: transparent huge pages under large buffers.

#include "ovra/hugepages.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#if defined(__linux__)
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ovra {

namespace {

constexpr std::uintptr_t kHugePage = kHugePageBytes;
// Free memory in blocks of at least a huge page below which nothing is advised: a few times
// what a large photograph's scan on many threads takes.
constexpr long long kHugeBlocksWanted = 256LL << 20;
// Cost of a fresh small page from which huge pages pay even where the host backs them afresh.
constexpr double kCostlySmallFault = 4.0;

// The text of a small file, or empty where it cannot be read.
std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

// Asks for huge pages (huge) or small pages over the whole 2 MiB blocks within the bytes at
// begin; false where there is none or the system refuses.
bool adviseBlocks(void* begin, std::size_t bytes, bool huge) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    const auto at = reinterpret_cast<std::uintptr_t>(begin);
    if (begin == nullptr || bytes > std::numeric_limits<std::uintptr_t>::max() - at) return false;
    const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
    if (first < at || end <= first) return false;
    return madvise(reinterpret_cast<void*>(first), end - first,
                   huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE) == 0;
#else
    (void)begin;
    (void)bytes;
    (void)huge;
    return false;
#endif
}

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
        std::string text;
        for (int order = 0; order < 24 && fields >> text; ++order) {
            // A count that is no number, or too large for a long long, is no count.
            long long count = 0;
            const char* end = text.data() + text.size();
            const std::from_chars_result read = std::from_chars(text.data(), end, count);
            if (read.ec != std::errc() || read.ptr != end) return -1;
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

bool balloonReportsFreePages(const std::string& features) {
    std::size_t bits = features.size();
    if (bits > 0 && features[bits - 1] == '\n') --bits;
    for (std::size_t i = 0; i < bits; ++i)
        if (features[i] != '0' && features[i] != '1') return false;
    return bits > 5 && features[5] == '1';
}

bool hostReclaimsFreeMemory() {
#if defined(__linux__)
    // Listed with opendir, not std::filesystem: its iterator forms each entry's path inside a
    // function that may not throw, so a failed allocation there ends the process.
    DIR* devices = ::opendir("/sys/bus/virtio/drivers/virtio_balloon");
    if (devices == nullptr) return false;
    bool reclaims = false;
    try {
        while (!reclaims) {
            const dirent* entry = ::readdir(devices);
            if (entry == nullptr) break;
            const std::string name = entry->d_name;
            reclaims = name.compare(0, 6, "virtio") == 0 &&
                       balloonReportsFreePages(fileText("/sys/bus/virtio/drivers/virtio_balloon/" +
                                                        name + "/features"));
        }
    } catch (...) {
        reclaims = false;
    }
    ::closedir(devices);
    return reclaims;
#else
    return false;
#endif
}

double smallPageFaultMicros() {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || page > (1L << 20)) return -1;
    constexpr int kPages = 8, kRounds = 3;
    const std::size_t bytes = static_cast<std::size_t>(page) * kPages;
    double best = -1;
    for (int round = 0; round < kRounds; ++round) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return best;
        // Small pages even where the system maps huge pages wherever it can.
        madvise(p, bytes, MADV_NOHUGEPAGE);
        volatile char* const at = static_cast<char*>(p);
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kPages; ++k) at[static_cast<std::size_t>(k) * page] = 1;
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        munmap(p, bytes);
        const double each = took.count() / kPages;
        if (best < 0 || each < best) best = each;
    }
    return best;
#else
    return -1;
#endif
}

bool hugePagesPay(long long freeHugeBytes, bool hostReclaims, double smallFaultMicros) {
    if (freeHugeBytes < kHugeBlocksWanted) return false;
    return !hostReclaims || smallFaultMicros < 0 || smallFaultMicros >= kCostlySmallFault;
}

bool hugePagesWorthAsking() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    static const bool worth = []() {
        // (Reading and measuring may set errno, which the callers read after a refusal.)
        const int saved = errno;
        struct KeepErrno {
            int value;
            ~KeepErrno() { errno = value; }
        } keep{saved};
        try {
            const long long free =
                freeHugeBlockBytes(fileText("/proc/buddyinfo"), sysconf(_SC_PAGESIZE));
            // (hugePagesPay's first test, made before the host's part is looked up.)
            if (free < kHugeBlocksWanted) return false;
            const bool reclaims = hostReclaimsFreeMemory();
            return hugePagesPay(free, reclaims, reclaims ? smallPageFaultMicros() : -1);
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
    return hugePagesWorthAsking() ? requestHugePagesWithin(begin, bytes)
                                  : requestSmallPagesWithin(begin, bytes);
}

bool requestHugePagesWithin(void* begin, std::size_t bytes) {
    return adviseBlocks(begin, bytes, true);
}

bool requestSmallPagesWithin(void* begin, std::size_t bytes) {
    return adviseBlocks(begin, bytes, false);
}

}  // namespace ovra
