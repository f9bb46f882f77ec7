// Tests of the palette, its conversions, the grid numbering and the lazy CColorSlots.
#include "CColorSlots.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace ZodavaRidi;

namespace
{
// Checks the fixed colour palette and the CColorSlots built on it, which holds four colours both
// as palette numbers and as RGB. Writing one form marks the other stale, and the next read that
// needs the stale form converts it, so the order of sets and reads in these tests matters. The
// stale flags are checked along with the values, because they show when a conversion took place.
// Expected colours are written out as numbers and not computed by the code under test.
TEST(ColorPalette, FixedRowsAndShape)
{
    struct SRow
    {
        int iEntry;
        uint8_t r, g, b, a;
    } rows[] = {{0, 0, 0, 0, 255},    {1, 245, 245, 245, 255}, {2, 42, 119, 161, 255},
                {3, 132, 4, 16, 255}, {6, 215, 142, 16, 255},  {126, 236, 106, 174, 255},
                {127, 0, 0, 0, 0}};
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.iEntry);
        EXPECT_EQ(g_ColorPalette[row.iEntry][0], row.r);
        EXPECT_EQ(g_ColorPalette[row.iEntry][1], row.g);
        EXPECT_EQ(g_ColorPalette[row.iEntry][2], row.b);
        EXPECT_EQ(g_ColorPalette[row.iEntry][3], row.a);
    }
    // Every colour entry is opaque and distinct, so each one is its own nearest entry.
    std::set<uint64_t> seen;
    // Entry 127 is left out: it is the transparent one and shares its RGB of 0 with entry 0.
    for (int n = 0; n < 127; ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(g_ColorPalette[n][3], 255);
        EXPECT_TRUE(seen.insert(GetPaletteEntryRGB(uint8_t(n))).second) << "duplicate colour";
        // If two entries had the same colour, the higher one could never be found, and numbers
        // would not survive a trip through RGB.
        EXPECT_EQ(FindNearestPaletteIndex(uint32_t(GetPaletteEntryRGB(uint8_t(n)))), n);
    }
}

TEST(ColorPalette, Conversions)
{
    // Red sits in the highest of the three bytes: entry 2 is 42, 119, 161, which gives 0x2A77A1.
    // Numbers from 127 up give 0.
    struct SCase
    {
        uint8_t ucIndex;
        uint64_t uiRGB;
    } entries[] = {{0, 0x000000},   {1, 0xF5F5F5}, {2, 0x2A77A1}, {3, 0x840410},
                   {126, 0xEC6AAE}, {127, 0},      {128, 0},      {255, 0}};
    for (const SCase& c : entries)
    {
        SCOPED_TRACE(int(c.ucIndex));
        EXPECT_EQ(GetPaletteEntryRGB(c.ucIndex), c.uiRGB);
    }

    struct SNearest
    {
        uint32_t uiRGB;
        uint8_t ucExpected;
        const char* szWhy;
    } nearest[] = {
        {0x000000, 0, "exact black"},
        {0xF5F5F5, 1, "exact"},
        {0x010203, 0, "near black"},
        {0xFF2A77A1, 2, "bits above 24 are ignored"},
        {0x15889D, 2, "equally far from entries 2 and 67: the lower wins"},
        {0xC7C7C7, 53, "equally far from entries 53 and 60: the lower wins"},
    };
    for (const SNearest& c : nearest)
    {
        SCOPED_TRACE(c.szWhy);
        EXPECT_EQ(FindNearestPaletteIndex(c.uiRGB), c.ucExpected);
    }
}

TEST(ColorPalette, GridCellNumbers)
{
    // Rows are kinds and columns are indices, the reverse of the argument order of
    // GetGridCellNumber.
    const uint8_t expected[3][3] = {{5, 7, 3}, {8, 6, 4}, {0, 1, 2}};
    std::set<int> cells;
    for (uint32_t uiKind = 0; uiKind < 3; ++uiKind)
        for (uint32_t uiIndex = 0; uiIndex < 3; ++uiIndex)
        {
            EXPECT_EQ(GetGridCellNumber(uiIndex, uiKind), expected[uiKind][uiIndex])
                << uiIndex << "," << uiKind;
            cells.insert(GetGridCellNumber(uiIndex, uiKind));
        }
    // Nine different results for nine pairs: no two pairs share a cell.
    EXPECT_EQ(cells.size(), 9u);
    // Out-of-range input gives 0, which is also the cell of index 0 and kind 2, so the result
    // alone does not tell the two apart.
    for (auto [uiIndex, uiKind] : {std::pair{3u, 0u}, {0u, 5u}, {0xFFFFFFFFu, 1u}, {1u, 3u}})
        EXPECT_EQ(GetGridCellNumber(uiIndex, uiKind), 0) << uiIndex << "," << uiKind;
}

TEST(CColorSlots, PaletteNumbersGiveRGBLazily)
{
    CColorSlots slots;
    // A new object starts with both forms current.
    EXPECT_FALSE(slots.IsPaletteStale());
    EXPECT_FALSE(slots.IsRGBStale());
    slots.SetAllPaletteIndices(3, 0, 0, 0);
    EXPECT_TRUE(slots.IsRGBStale());
    EXPECT_EQ(slots.GetSlotRGB(0), 0x840410u);
    EXPECT_FALSE(slots.IsRGBStale()) << "reading caught up";
    EXPECT_EQ(slots.CountSlotsInUse(), 1u);

    slots.SetAllPaletteIndices(3, 0, 2, 200);
    // The black slot 1 still counts because a used slot follows it: the count is the number of the
    // last slot that is not black, plus one.
    EXPECT_EQ(slots.CountSlotsInUse(), 3u) << "palette number 200 reads as black, so slot 3 is unused";
    EXPECT_EQ(slots.GetSlotRGB(2), 0x2A77A1u);
}

TEST(CColorSlots, RGBGivesPaletteNumbersForAllSlots)
{
    CColorSlots slots;
    slots.SetAllRGB(0, 0xF5F5F5, 0x840410, 0);
    EXPECT_TRUE(slots.IsPaletteStale());
    slots.SetSlotRGB(0, 0x2A77A1);
    // Reading one slot converts all four, which is why the flag is clear before the others are
    // read.
    EXPECT_EQ(slots.GetSlotPaletteIndex(0), 2);
    EXPECT_FALSE(slots.IsPaletteStale());
    EXPECT_EQ(slots.GetSlotPaletteIndex(1), 1);
    EXPECT_EQ(slots.GetSlotPaletteIndex(2), 3);
    EXPECT_EQ(slots.GetSlotPaletteIndex(3), 0);

    // A caller's value keeps all 64 bits, though only the low 24 choose the palette entry.
    slots.SetSlotRGB(1, 0x100F5F5F5ull);
    EXPECT_EQ(slots.GetSlotRGB(1), 0x100F5F5F5ull);
    EXPECT_EQ(slots.GetSlotPaletteIndex(1), 1);
    EXPECT_EQ(slots.CountSlotsInUse(), 3u);
}

TEST(CColorSlots, SlotNumbersAbove3AddressSlot3)
{
    CColorSlots slots;
    slots.SetSlotRGB(7, 0x123456);
    EXPECT_EQ(slots.GetSlotRGB(3), 0x123456u);
    EXPECT_EQ(slots.GetSlotRGB(0xFFFFFFFF), 0x123456u);
    // Only slot 3 is set, yet the count is 4, as it runs up to the last used slot.
    EXPECT_EQ(slots.CountSlotsInUse(), 4u);
    slots.SetSlotPaletteIndex(4, 1);
    EXPECT_EQ(slots.GetSlotPaletteIndex(3), 1);
    EXPECT_EQ(slots.GetSlotRGB(3), 0xF5F5F5u);
}

TEST(CColorSlots, EqualValuesLeaveTheFlags)
{
    CColorSlots slots;
    slots.SetAllRGB(1, 2, 3, 4);
    slots.SetAllRGB(1, 2, 3, 4);
    EXPECT_TRUE(slots.IsPaletteStale()) << "the second call leaves what the first set";
    // The read is made for its side effect of clearing the stale flag.
    slots.GetSlotPaletteIndex(0); // both forms current now
    slots.SetAllRGB(1, 2, 3, 4);
    EXPECT_FALSE(slots.IsPaletteStale()) << "same four values: nothing changes";

    // Raises the flag by hand, so that a setter which wrongly touched the flags could be noticed.
    slots.MarkRGBStale();
    slots.SetAllPaletteIndices(0, 0, 0, 0); // what 1, 2, 3 and 4 converted to
    EXPECT_TRUE(slots.IsRGBStale()) << "same four numbers: the flags stay as they were";

    // SetSlotPaletteIndex brings the palette numbers up to date even when it then stores
    // nothing: F5F5F5 converts to entry 1, which equals the new number.
    slots.SetAllRGB(0xF5F5F5, 0, 0, 0);
    slots.SetSlotPaletteIndex(0, 1);
    EXPECT_FALSE(slots.IsPaletteStale());
    EXPECT_FALSE(slots.IsRGBStale());
    // The stored RGB is the caller's own value, not one converted back from the palette.
    EXPECT_EQ(slots.GetSlotRGB(0), 0xF5F5F5u);

    // Likewise SetSlotRGB converts pending palette numbers first, then finds the value equal.
    slots.SetAllPaletteIndices(2, 2, 2, 2);
    // Entry 2 converts to 0x2A77A1, the very value being set, so the palette numbers are not
    // marked stale.
    slots.SetSlotRGB(1, 0x2A77A1);
    EXPECT_FALSE(slots.IsRGBStale());
    EXPECT_FALSE(slots.IsPaletteStale());
}

TEST(CColorSlots, MixedSettingOverwritesByLastForm)
{
    CColorSlots slots;
    slots.SetAllPaletteIndices(2, 3, 0, 0);
    // Setting an RGB slot first turns the palette numbers into RGB, so the other slots keep
    // their palette colours.
    slots.SetSlotRGB(2, 0xF0F0F0);
    EXPECT_EQ(slots.GetSlotRGB(0), 0x2A77A1u);
    EXPECT_EQ(slots.GetSlotRGB(1), 0x840410u);
    EXPECT_EQ(slots.GetSlotPaletteIndex(2), 1) << "nearest to F0F0F0 is entry 1";
    // Slot 0 went from number 2 to RGB and back to 2, which works because a palette colour is its
    // own nearest entry.
    EXPECT_EQ(slots.GetSlotPaletteIndex(0), 2);
}
} // namespace
