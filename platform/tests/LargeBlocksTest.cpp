#include "platform/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using namespace varno::platform;

// Blocks on both sides of the huge-page size hold what is put in them, a
// vector keeps its content as it grows from the heap into mapped blocks
// and back, and a block given back with its size can be taken again.
TEST(LargeBlocks, HoldWhatIsPutInThemAtEverySize) {
    for (const std::size_t bytes : {std::size_t{2}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
                                    std::size_t{2} << 20, (std::size_t{5} << 20) + 3}) {
        LargeBlock block(bytes);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(block.size(), bytes);
        block.data()[0] = 'a';
        block.data()[bytes - 1] = 'z';
        LargeBlock moved = std::move(block);
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(moved.data()[0], 'a');
        EXPECT_EQ(moved.data()[bytes - 1], 'z');
    }

    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> numbers;
    for (std::uint32_t i = 0; i < 3'000'000; ++i) numbers.push_back(i);
    std::uint64_t sum = std::accumulate(numbers.begin(), numbers.end(), std::uint64_t{0});
    EXPECT_EQ(sum, std::uint64_t{3'000'000} * 2'999'999 / 2);
    numbers.resize(10);
    numbers.shrink_to_fit();
    EXPECT_EQ(numbers.back(), 9u);
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> copy = numbers;
    numbers.assign(1'000'000, 7);
    EXPECT_EQ(copy.size(), 10u);
    EXPECT_EQ(numbers[999'999], 7u);
}
