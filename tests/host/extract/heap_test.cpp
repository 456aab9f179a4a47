// The extraction's bump heap.
#include "tests/host/extract/extraction_fixture.h"

namespace {

class heap : public extraction_test {
protected:
    uint8_t *base = extraction_test::heap();

    // Leaves heap_next_free as SetUp set it: null, from which the first allocation begins at
    // heap_start.
    void open_heap(uint8_t *start)
    {
        heap_start = start;
        heap_end = start + EXTRACTION_HEAP_SIZE;
    }
};

TEST_F(heap, blocks_are_4_aligned_from_an_unaligned_start)
{
    open_heap(base + 1);
    // Each start is the previous end rounded up to 4: 1 gives 4, 4 + 1 gives 8, 8 + 3 gives 12, 12
    // + 5 gives 20. The empty block still counts.
    EXPECT_EQ(heap_alloc(1), base + 4);
    EXPECT_EQ(heap_alloc(3), base + 8);
    EXPECT_EQ(heap_alloc(5), base + 12);
    EXPECT_EQ(heap_alloc(0), base + 20);
    EXPECT_EQ(heap_alloc_count, 4);
}

TEST_F(heap, memory_comes_back_only_when_every_block_is_released)
{
    open_heap(base);
    void *first = heap_alloc(100);
    void *second = heap_alloc(100);
    heap_release(first);
    // The count goes 2, 1, 2 here, so the first block's 100 bytes are not reused.
    EXPECT_EQ(heap_alloc(4), base + 200) << "one block is still held";
    heap_release(second);
    heap_release(nullptr); // the address is not used, only the count
    EXPECT_EQ(heap_alloc_count, 0);
    EXPECT_EQ(heap_alloc(8), base);
}

TEST_F(heap, the_last_byte_is_never_handed_out)
{
    open_heap(base);
    EXPECT_EQ(heap_alloc(EXTRACTION_HEAP_SIZE), nullptr) << "a block ending exactly at heap_end";
    EXPECT_EQ(heap_alloc_count, 0);

    // Empties the heap again, so the next case does not depend on the one before.
    SetUp();
    open_heap(base);
    EXPECT_EQ(heap_alloc(EXTRACTION_HEAP_SIZE - 1), base);

    SetUp();
    open_heap(base);
    ASSERT_NE(heap_alloc(0x8000), nullptr);
    EXPECT_EQ(heap_alloc(0x8000), nullptr) << "the rest up to heap_end";
    EXPECT_EQ(heap_alloc_count, 1);
}

TEST_F(heap, a_negative_size_is_refused)
{
    open_heap(base);
    ASSERT_EQ(heap_alloc(16), base);
    // Accepting -8 would put the next block at 16 - 8 = 8, inside the one still held.
    EXPECT_EQ(heap_alloc(-8), nullptr);
    EXPECT_EQ(heap_alloc(4), base + 16) << "the refused request must not move the heap back";
}

} // namespace
