// Tests of src/app/ravelo/heapretention.h: keeping the large per-image buffers of the programs
// allocated between images.

#include "heapretention.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovra/hugepages.h"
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

TEST(HeapRetention, TheHeapIsAdvisedForItsPagesAlsoWhereItGrowsLater) {
#if !defined(__GLIBC__) || TESTUTIL_ADDRESS_SANITIZED
    GTEST_SKIP() << "the C library's own allocator settings are not in use";
#else
    if (!testutil::systemHasHugePages())
        GTEST_SKIP() << "the system maps no transparent huge pages";
    retainFreedMemory(true);
    std::unique_ptr<char[]> image(new char[8 << 20]);
    // Where huge pages are not worth asking for (too little free memory in blocks of 2 MiB, or
    // a host that backs them afresh), small pages are asked for instead.
    const char* const flag = ovra::hugePagesWorthAsking() ? " hg " : " nh ";
    // An image-sized block lies in the part advised at the start.
    EXPECT_NE(testutil::mappingFlags(image.get() + (4 << 20)).find(flag), std::string::npos)
        << testutil::mappingFlags(image.get() + (4 << 20));
    // Blocks beyond the first 64 MiB of padding grow the heap: not advised until asked again.
    std::vector<std::unique_ptr<char[]> > more;
    for (int i = 0; i < 6; ++i) more.emplace_back(new char[24 << 20]);
    char* grown = more.back().get() + (12 << 20);
    adviseHugePages();
    EXPECT_NE(testutil::mappingFlags(grown).find(flag), std::string::npos)
        << testutil::mappingFlags(grown);
#endif
}
