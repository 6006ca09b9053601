// Grouping of registers into read requests.
#include "read_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace regwatch;

constexpr RegisterKind H = RegisterKind::holding;
constexpr RegisterKind I = RegisterKind::input;
constexpr RegisterKind C = RegisterKind::coil;

// ranges is the input and blocks the expected requests in order; slots has one entry per input
// range, in input order, naming its block index and its offset from that block's start.
struct PlanCase {
    const char *name;
    std::vector<ReadRange> ranges;
    std::vector<ReadBlock> blocks;
    std::vector<ValueSlot> slots;
};

bool same(const std::vector<ReadBlock> &a, const std::vector<ReadBlock> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].start != b[i].start || a[i].count != b[i].count)
            return false;
    return true;
}

TEST(ReadPlan, AdjacentRangesShareRequests)
{
    // Slot {0, 2} for range {H, 12, 1} means block 0 at offset 12 - 10. Overlapping or repeated
    // ranges reuse registers already in a block. Blocks come out coil, holding, input whatever
    // order the ranges arrive in, so the holding range at 0 lands in block 1.
    const PlanCase cases[] = {
        {"nothing", {}, {}, {}},
        {"one register", {{H, 10, 1}}, {{H, 10, 1}}, {{0, 0}}},
        {"adjacent, given out of order",
         {{H, 12, 1}, {H, 10, 2}, {H, 13, 2}},
         {{H, 10, 5}},
         {{0, 2}, {0, 0}, {0, 3}}},
        {"a gap is not bridged",
         {{H, 10, 1}, {H, 12, 1}},
         {{H, 10, 1}, {H, 12, 1}},
         {{0, 0}, {1, 0}}},
        {"overlapping and repeated registers",
         {{H, 10, 2}, {H, 11, 1}, {H, 10, 1}},
         {{H, 10, 2}},
         {{0, 0}, {0, 1}, {0, 0}}},
        {"tables are never mixed",
         {{H, 0, 1}, {I, 1, 1}, {C, 2, 1}},
         {{C, 2, 1}, {H, 0, 1}, {I, 1, 1}},
         {{1, 0}, {2, 0}, {0, 0}}},
        {"the last address", {{H, 65534, 2}}, {{H, 65534, 2}}, {{0, 0}}},
    };
    for (const PlanCase &c : cases) {
        const ReadPlan plan = plan_reads(c.ranges);
        EXPECT_TRUE(same(plan.blocks, c.blocks)) << c.name;
        // ASSERT rather than EXPECT, so the loop below never indexes past plan.slots.
        ASSERT_EQ(plan.slots.size(), c.slots.size()) << c.name;
        for (std::size_t i = 0; i < c.slots.size(); ++i) {
            EXPECT_EQ(plan.slots[i].block, c.slots[i].block) << c.name << " range " << i;
            EXPECT_EQ(plan.slots[i].offset, c.slots[i].offset) << c.name << " range " << i;
        }
    }
}

TEST(ReadPlan, RequestsStayWithinTheProtocolLimits)
{
    // 130 adjacent registers: 125 in the first request, the rest in a second.
    std::vector<ReadRange> registers;
    // Registers 100 to 229: the first block covers 100 to 224 and the second 225 to 229, so
    // register 229 sits at offset 4 of block 1.
    for (int i = 0; i < 130; ++i)
        registers.push_back({H, static_cast<uint16_t>(100 + i), 1});
    ReadPlan plan = plan_reads(registers);
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.blocks[0].count, MODBUS_MAX_READ_REGISTERS);
    EXPECT_EQ(plan.blocks[1].start, 100 + MODBUS_MAX_READ_REGISTERS);
    EXPECT_EQ(plan.blocks[1].count, 5);
    EXPECT_EQ(plan.slots[129].block, 1u);
    EXPECT_EQ(plan.slots[129].offset, 4);

    // A 32-bit value that would cross the limit starts the next request whole.
    std::vector<ReadRange> values;
    // Pairs at 0, 2, ..., 122 fill 124 registers. Adding the pair at 124 would need 126, one over
    // the limit, so block 0 stops at 124 and the pair starts block 1 instead of being split.
    for (int i = 0; i < 62; ++i)
        values.push_back({H, static_cast<uint16_t>(2 * i), 2});
    values.push_back({H, 124, 2});
    plan = plan_reads(values);
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.blocks[0].count, 124);
    EXPECT_EQ(plan.blocks[1].start, 124);
    EXPECT_EQ(plan.blocks[1].count, 2);

    // Coils go up to 2000 per request.
    std::vector<ReadRange> coils;
    // Addresses 0 to 2000: one block at the bit limit and one coil left over.
    for (int i = 0; i < 2001; ++i)
        coils.push_back({C, static_cast<uint16_t>(i), 1});
    plan = plan_reads(coils);
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.blocks[0].count, MODBUS_MAX_READ_BITS);
    EXPECT_EQ(plan.blocks[1].count, 1);
}

} // namespace
