/*
 * Checks how a colour is matched against the shared MaskColors table and how mask numbers map to
 * its slots. The fixture resets the table around each test, since SetMask writes to it directly.
 * Ranking tests read distances back from RankMasks, and the last test pins down the distance sum
 * itself.
 */
#include "probe/mask_table.h"

#include <gtest/gtest.h>

namespace {

class MaskTableTest : public ::testing::Test {
 protected:
  void SetUp() override { MaskColors = kDefaultMasks; }
  // The table outlives the test, so colours taught here would otherwise leak into later ones.
  void TearDown() override { MaskColors = kDefaultMasks; }
};

struct RankCase {
  std::uint8_t r, g, b;
  RankedMask first, second, third;
};

TEST_F(MaskTableTest, RanksTheNearestThreeWithLowerSlotsWinningTies) {
  const RankCase cases[] = {
      {140, 99, 82, {13, 0}, {7, 32}, {8, 40}},
      {148, 74, 74, {30, 0}, {13, 41}, {15, 41}},  // 13 and 15 tie
      {0, 0, 0, {12, 172}, {18, 180}, {6, 188}},
      {255, 255, 255, {1, 345}, {19, 403}, {2, 412}},
  };
  for (const RankCase& c : cases) {
    // The int casts print numbers; a uint8_t would stream as a character.
    SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    const MaskRanking three = RankMasks(c.r, c.g, c.b, 3);
    ASSERT_EQ(three.Count, 3);
    const RankedMask expected[] = {c.first, c.second, c.third};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(three.Pairs[i].Slot, expected[i].Slot) << "rank " << i + 1;
      EXPECT_EQ(three.Pairs[i].Distance, expected[i].Distance) << "rank " << i + 1;
    }
    // Asking for one must still give the nearest, not merely the first slot looked at.
    const MaskRanking one = RankMasks(c.r, c.g, c.b, 1);
    ASSERT_EQ(one.Count, 1);
    EXPECT_EQ(one.Pairs[0].Slot, c.first.Slot);
    EXPECT_EQ(one.Pairs[0].Distance, c.first.Distance);
  }
}

TEST_F(MaskTableTest, EqualDistancesEverywhereRankTheFirstSlots) {
  // Number 0 fills slot 30, so all slots are 300 away from the probe and only the tie rule
  // decides.
  for (int number = 0; number <= 29; ++number) SetMask(number, 10, 20, 30);
  const MaskRanking ranking = RankMasks(200, 100, 0, 3);
  EXPECT_EQ(ranking.Pairs[0].Slot, 1);
  EXPECT_EQ(ranking.Pairs[1].Slot, 2);
  EXPECT_EQ(ranking.Pairs[2].Slot, 3);
  EXPECT_EQ(ranking.Pairs[2].Distance, 190 + 80 + 30);
}

TEST_F(MaskTableTest, NumbersNameSlotsWithZeroForTheLast) {
  EXPECT_EQ(MaskNumber(1), 1);
  EXPECT_EQ(MaskNumber(29), 29);
  EXPECT_EQ(MaskNumber(30), 0);
  EXPECT_EQ(MaskSlot(0), 30);
  EXPECT_EQ(MaskSlot(7), 7);
}

TEST_F(MaskTableTest, SetMaskChangesOnlyTheSlotItsNumberNames) {
  struct Case {
    int number, slot;
  } cases[] = {{0, 30}, {29, 29}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // SetUp runs once per test, not per case: without this, slot 30 would still hold {1, 2, 3} in
    // the second case.
    MaskColors = kDefaultMasks;
    SetMask(c.number, 1, 2, 3);
    for (int slot = 1; slot <= kMaskSlots; ++slot) {
      if (slot == c.slot)
        EXPECT_EQ(MaskColors[slot], (MaskColor{1, 2, 3}));
      else
        EXPECT_EQ(MaskColors[slot], kDefaultMasks[slot]) << "slot " << slot;
    }
  }
}

TEST_F(MaskTableTest, DistanceIsTheSumOfComponentDifferences) {
  // Slot 14 is (140, 90, 8): each component on a different side.
  EXPECT_EQ(MaskDistance(14, 255, 0, 8), 115 + 90 + 0);
  // The sum, 552, does not fit in 8 bits.
  EXPECT_EQ(MaskDistance(14, 0, 255, 255), 140 + 165 + 247);
}

}  // namespace
