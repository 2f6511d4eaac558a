// The 30 reference colours ("masks") that every sample is judged against,
// their built-in defaults, the numbers the user sees, and the ranking that
// picks the nearest ones.
//
// Slots run 1..30. The user sees slots 1..29 as numbers 1..29 and slot 30 as
// number 0, so the table reads 1, 2, ..., 29, 0.
#pragma once

#include <array>
#include <cstdint>

struct MaskColor {
  std::int32_t R = 0, G = 0, B = 0;
  friend bool operator==(const MaskColor&, const MaskColor&) = default;
};

inline constexpr int kMaskSlots = 30;

class MaskTable {
 public:
  constexpr MaskTable(const std::array<MaskColor, kMaskSlots>& entries) : entries_(entries) {}
  // slot is 1..30.
  MaskColor& operator[](int slot) { return entries_.at(static_cast<std::size_t>(slot - 1)); }
  const MaskColor& operator[](int slot) const {
    return entries_.at(static_cast<std::size_t>(slot - 1));
  }
  friend bool operator==(const MaskTable&, const MaskTable&) = default;

 private:
  std::array<MaskColor, kMaskSlots> entries_;
};

extern const MaskTable kDefaultMasks;
extern MaskTable MaskColors;

// Marks a slot as already ranked: larger than any real distance (at most 765).
inline constexpr std::int32_t ExcludedDistance = 0xFFFFFF;

struct RankedMask {
  int Slot = 0;
  std::int32_t Distance = 0;
};

struct MaskRanking {
  int Count = 0;
  std::array<RankedMask, 3> Pairs{};
};

std::int32_t MaskDistance(int slot, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The `count` (1..3) nearest masks, nearest first. Among equal distances the
// lower slot wins, so slot 30 loses every tie.
MaskRanking RankMasks(std::uint8_t r, std::uint8_t g, std::uint8_t b, int count);

// 1..29 for slots 1..29, 0 for slot 30.
int MaskNumber(int slot);
// The slot a user's number 0..29 names.
int MaskSlot(int number);

// number must be 0..29.
void SetMask(int number, std::uint8_t r, std::uint8_t g, std::uint8_t b);
