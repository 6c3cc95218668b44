// Tests of ovra/hugepages.h: transparent huge pages under large buffers.

#include "ovra/hugepages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "testutil.h"

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;

// Anonymous read-write memory of `bytes` bytes, unmapped with the object.
class Mapping {
public:
    explicit Mapping(std::size_t bytes) : size(bytes) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~Mapping() {
        if (base) munmap(base, size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    char* begin() const { return base; }

private:
    std::size_t size;
    char* base = nullptr;
};

// Whether the mapping holding a was advised for huge pages (flag "hg") or for small ones
// ("nh").
bool advised(const void* a, const char* flag = " hg ") {
    return testutil::mappingFlags(a).find(flag) != std::string::npos;
}

// The first 2 MiB boundary in memory.
char* firstBlock(const Mapping& memory) {
    const auto at = reinterpret_cast<std::uintptr_t>(memory.begin());
    return memory.begin() + ((kHuge - at % kHuge) % kHuge);
}

TEST(HugePages, FreeHugeBlocksAreCountedFromTheSystemsListOfFreeBlocks) {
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
        // A count past the range of long long, or no number at all, is not taken as the last.
        {"Node 0, zone Normal 0 0 0 0 0 0 0 0 0 1 99999999999999999999999\n", 4096, -1},
        {"Node 0, zone Normal 0 0 0 0 0 0 0 0 0 1x 1\n", 4096, -1},
        {two, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovra::freeHugeBlockBytes(c.text, c.pageBytes), c.bytes) << c.text;
}

TEST(HugePages, OnlyTheWholeBlocksWithinABufferAreAdvised) {
    const struct {
        bool (*request)(void*, std::size_t);
        const char* flag;
    } requests[] = {{ovra::requestHugePagesWithin, " hg "},
                    {ovra::requestSmallPagesWithin, " nh "}};
    for (const auto& r : requests) {
        // Three blocks from a block boundary on, with room to find the boundary.
        const Mapping memory(5 * kHuge);
        ASSERT_NE(memory.begin(), nullptr);
        char* const block = firstBlock(memory);
        // A buffer from a quarter into the first block to a quarter into the fourth holds two
        // whole blocks.
        char* const buffer = block + kHuge / 4;
        if (!r.request(buffer, 3 * kHuge)) {
            EXPECT_FALSE(advised(block + kHuge, r.flag));
            if (!testutil::systemHasHugePages())
                GTEST_SKIP() << "the system maps no transparent huge pages";
            FAIL() << "the system refused the advice" << r.flag;
        }
        EXPECT_FALSE(advised(buffer, r.flag)) << "the part block before the whole ones" << r.flag;
        EXPECT_TRUE(advised(block + kHuge, r.flag)) << r.flag;
        EXPECT_TRUE(advised(block + 3 * kHuge - 1, r.flag)) << r.flag;
        EXPECT_FALSE(advised(block + 3 * kHuge, r.flag)) << "the part block after them" << r.flag;
    }
}

TEST(HugePages, ABufferIsAdvisedForHugePagesWhereWorthAskingElseForSmallPages) {
    const Mapping memory(4 * kHuge);
    ASSERT_NE(memory.begin(), nullptr);
    char* const block = firstBlock(memory);
    const bool asked = ovra::adviseHugePagesWithin(block, 2 * kHuge);
    if (!asked && !testutil::systemHasHugePages())
        GTEST_SKIP() << "the system maps no transparent huge pages";
    EXPECT_TRUE(asked);
    const bool huge = ovra::hugePagesWorthAsking();
    EXPECT_EQ(advised(block + kHuge, " hg "), huge) << testutil::mappingFlags(block + kHuge);
    EXPECT_EQ(advised(block + kHuge, " nh "), !huge) << testutil::mappingFlags(block + kHuge);
}

TEST(HugePages, BuffersWithoutAWholeBlockAreNotAdvised) {
    const Mapping memory(3 * kHuge);
    ASSERT_NE(memory.begin(), nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(memory.begin());
    char* const block = memory.begin() + ((kHuge - at % kHuge) % kHuge);
    const struct {
        void* begin;
        std::size_t bytes;
    } cases[] = {
        {nullptr, 4 * kHuge},
        {block, kHuge - 1},
        {block + 1, kHuge},
        {block + kHuge / 2, kHuge},
        {block, 0},
        // A range that would run past the end of the address space.
        {block, std::numeric_limits<std::size_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ovra::adviseHugePagesWithin(c.begin, c.bytes)) << c.begin << " " << c.bytes;
        EXPECT_FALSE(ovra::requestHugePagesWithin(c.begin, c.bytes)) << c.begin << " " << c.bytes;
        EXPECT_FALSE(advised(block)) << c.begin << " " << c.bytes;
    }
}

TEST(HugePages, ABalloonReportsFreePagesWhereItsFeatureBitFiveIsSet) {
    const struct {
        std::string features;
        bool reports;
    } cases[] = {
        // A balloon of a guest whose host takes free pages back (bits 1, 2, 5 and 7).
        {"0110010100000000000000000000000010000000\n", true},
        {"0110000100000000000000000000000010000000\n", false},
        {"000001", true},
        {"000001\n", true},
        {"00000", false},
        {"00000\n", false},
        {"", false},
        {"\n", false},
        // Not a features text.
        {"000001x\n", false},
        {"00000 1\n", false},
        {"0000010\n\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovra::balloonReportsFreePages(c.features), c.reports) << c.features;
}

TEST(HugePages, HugePagesPayUnlessTheHostBacksThemAfreshAndSmallPagesAreCheap) {
    const long long enough = 256LL << 20;
    const struct {
        long long freeHuge;
        bool hostReclaims;
        double smallFault;
        bool pay;
    } cases[] = {
        {enough, false, -1, true},
        {enough, false, 1.5, true},
        {enough - 1, false, -1, false},
        {-1, false, 20, false},
        // A host that takes back free memory: huge pages only where small ones are costly.
        {enough, true, 1.5, false},
        {enough, true, 3.9, false},
        {enough, true, 4.0, true},
        {enough, true, 11, true},
        {enough - 1, true, 11, false},
        // The cost could not be measured: as before.
        {enough, true, -1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovra::hugePagesPay(c.freeHuge, c.hostReclaims, c.smallFault), c.pay)
            << c.freeHuge << " " << c.hostReclaims << " " << c.smallFault;
}

TEST(HugePages, AFreshSmallPageTakesSomeTime) {
    const double micros = ovra::smallPageFaultMicros();
    EXPECT_GT(micros, 0);
    EXPECT_LT(micros, 1e6);
}

}  // namespace
