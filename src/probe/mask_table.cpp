/*
 * Holds the current masks and ranks them by distance from a sample. SetMask changes the table that
 * MaskDistance reads, so the next ranking uses the new colour, while kDefaultMasks stays as built.
 */
#include "probe/mask_table.h"

#include <cstdlib>

const MaskTable kDefaultMasks({{
    {140, 140, 140}, {115, 115, 123}, {99, 99, 107},  {90, 90, 99},  {82, 82, 90},  {57, 57, 74},
    {140, 123, 90},  {132, 115, 66},  {132, 107, 57}, {115, 90, 66}, {90, 74, 49},  {74, 57, 41},
    {140, 99, 82},   {140, 90, 8},    {132, 82, 57},  {123, 57, 33}, {140, 41, 33}, {123, 24, 33},
    {99, 123, 140},  {90, 115, 140},  {82, 107, 140}, {82, 90, 140}, {49, 82, 132}, {41, 74, 123},
    {140, 123, 0},   {115, 132, 33},  {90, 123, 49},  {74, 115, 57}, {57, 90, 49},  {148, 74, 74},
}});

MaskTable MaskColors = kDefaultMasks;

// Sum of the three channel differences: slot 13 (140,99,82) against a sample of (140,140,140)
// gives 0 + 41 + 58 = 99.
std::int32_t MaskDistance(int slot, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const MaskColor& m = MaskColors[slot];
  return std::abs(m.R - r) + std::abs(m.G - g) + std::abs(m.B - b);
}

MaskRanking RankMasks(std::uint8_t r, std::uint8_t g, std::uint8_t b, int count) {
  std::array<std::int32_t, kMaskSlots + 1> d{};
  for (int slot = 1; slot <= kMaskSlots; ++slot) d[slot] = MaskDistance(slot, r, g, b);

  MaskRanking ranking;
  if (count < 1) count = 1;
  if (count > 3) count = 3;
  for (int n = 0; n < count; ++n) {
    // Only a strictly smaller distance replaces best, so ties stay with the lower slot.
    int best = 1;
    for (int i = 2; i <= kMaskSlots; ++i)
      if (d[best] > d[i]) best = i;
    ranking.Pairs[n] = {best, d[best]};
    // Overwritten only after the pair is stored, so the next pass must pick another slot.
    d[best] = ExcludedDistance;
  }
  ranking.Count = count;
  return ranking;
}

int MaskNumber(int slot) { return slot == kMaskSlots ? 0 : slot; }

int MaskSlot(int number) { return number == 0 ? kMaskSlots : number; }

void SetMask(int number, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  MaskColors[MaskSlot(number)] = {r, g, b};
}
