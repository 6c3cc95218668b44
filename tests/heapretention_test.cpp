// Tests of src/app/ravelo/heapretention.h: keeping the large per-image buffers of the programs
// allocated between images.

#include "heapretention.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

[[maybe_unused]] long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Writes one byte per 4 KiB page of an n-byte buffer (volatile: the writes into a buffer that
// is freed next must not be dropped).
[[maybe_unused]] void touch(char* p, std::size_t n) {
    volatile char* v = p;
    for (std::size_t i = 0; i < n; i += 4096) v[i] = static_cast<char>(i);
}

// The VmFlags of the mapping that holds address a ("" when none does), from /proc/self/smaps.
[[maybe_unused]] std::string mappingFlags(const void* a) {
    const auto at = reinterpret_cast<std::uintptr_t>(a);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool holds = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            holds = begin <= at && at < end;
        } else if (holds && line.compare(0, 8, "VmFlags:") == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

[[maybe_unused]] bool systemHasHugePages() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    return std::getline(mode, text) && text.find("[never]") == std::string::npos;
}

}  // namespace

TEST(HeapRetention, AFreedLargeBufferIsReusedWithoutFreshPages) {
#if !defined(__GLIBC__) || TESTUTIL_ADDRESS_SANITIZED
    GTEST_SKIP() << "the C library's own allocator settings are not in use";
#else
    retainFreedMemory();
    // An image-sized buffer (640 x 480 colour floats), freed and asked for again.
    const std::size_t n = 640 * 480 * 3 * sizeof(float);
    {
        std::unique_ptr<char[]> first(new char[n]);
        touch(first.get(), n);
    }
    const long before = minorFaults();
    std::unique_ptr<char[]> second(new char[n]);
    touch(second.get(), n);
    const long faults = minorFaults() - before;
    // Fresh pages would fault about 900 times.
    EXPECT_LT(faults, static_cast<long>(n / 4096 / 10)) << faults << " page faults";
#endif
}

TEST(HeapRetention, WithOneHeapABufferFreedOnOneThreadIsReusedOnAnother) {
#if !defined(__GLIBC__) || TESTUTIL_ADDRESS_SANITIZED
    GTEST_SKIP() << "the C library's own allocator settings are not in use";
#else
    retainFreedMemory(true);
    const std::size_t n = 640 * 480 * 3 * sizeof(float);
    // The second thread allocates before the first frees (holding a heap of its own when there
    // is one per thread), then asks for a buffer of the freed size.
    std::promise<void> started, freed;
    std::future<void> startedSeen = started.get_future(), freedSeen = freed.get_future();
    long faults = 0;
    std::thread second([&]() {
        std::unique_ptr<char[]> small(new char[64]);
        touch(small.get(), 64);
        started.set_value();
        freedSeen.wait();
        const long before = minorFaults();
        std::unique_ptr<char[]> again(new char[n]);
        touch(again.get(), n);
        faults = minorFaults() - before;
    });
    startedSeen.wait();
    std::thread([&]() {
        std::unique_ptr<char[]> first(new char[n]);
        touch(first.get(), n);
    }).join();
    freed.set_value();
    second.join();
    // A heap of the second thread's own would fault about 900 times.
    EXPECT_LT(faults, static_cast<long>(n / 4096 / 10)) << faults << " page faults";
#endif
}

TEST(HeapRetention, TheHeapIsAdvisedForHugePagesAlsoWhereItGrowsLater) {
#if !defined(__GLIBC__) || TESTUTIL_ADDRESS_SANITIZED
    GTEST_SKIP() << "the C library's own allocator settings are not in use";
#else
    if (!systemHasHugePages()) GTEST_SKIP() << "the system maps no transparent huge pages";
    std::ifstream buddies("/proc/buddyinfo");
    std::stringstream text;
    text << buddies.rdbuf();
    if (freeHugeBlockBytes(text.str(), 4096) < (512LL << 20))
        GTEST_SKIP() << "too little free memory in blocks of 2 MiB for the advice";
    retainFreedMemory(true);
    // An image-sized block lies in the part advised at the start.
    std::unique_ptr<char[]> image(new char[8 << 20]);
    EXPECT_NE(mappingFlags(image.get() + (4 << 20)).find(" hg "), std::string::npos)
        << mappingFlags(image.get() + (4 << 20));
    // Blocks beyond the first 64 MiB of padding grow the heap: not advised until asked again.
    std::vector<std::unique_ptr<char[]> > more;
    for (int i = 0; i < 6; ++i) more.emplace_back(new char[24 << 20]);
    char* grown = more.back().get() + (12 << 20);
    adviseHugePages();
    EXPECT_NE(mappingFlags(grown).find(" hg "), std::string::npos) << mappingFlags(grown);
#endif
}

TEST(HeapRetention, FreeHugeBlocksAreCountedFromTheSystemsListOfFreeBlocks) {
    // Orders 9 and 10 are blocks of 2 and 4 MiB with 4 KiB pages.
    const std::string two =
        "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1  "
        "    1      3 \n"
        "Node 0, zone   Normal  21262  20538   7082   2731    834    198     72     70    2    "
        "  70   2663 \n";
    const struct {
        std::string text;
        long long pageBytes, bytes;
    } cases[] = {
        {two, 4096, (1LL + 70) * (2LL << 20) + (3LL + 2663) * (4LL << 20)},
        // With 64 KiB pages, blocks of order 5 and up are 2 MiB or more.
        {"Node 0, zone Normal 9 9 9 9 9 1 1 0 0 0 0\n", 65536, (2LL << 20) + (4LL << 20)},
        {"Node 0, zone Normal 5 5 5\n", 4096, 0},
        {"", 4096, -1},
        {"no zones here\n", 4096, -1},
        {"Node 0, zone Normal 1 -2 3 4 5 6 7 8 9 10 11\n", 4096, -1},
        {two, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeHugeBlockBytes(c.text, c.pageBytes), c.bytes) << c.text;
}
