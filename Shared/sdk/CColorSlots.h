// Colour slots over a fixed 127-colour palette: four colours, each settable as free RGB or as
// a palette number, with the other form worked out lazily when it is read.
#pragma once

#include <cstdint>

namespace ZodavaRidi
{
// RGB values are 64-bit: R in bits 16-23, G in 8-15, B in 0-7. Values from the palette have
// all other bits 0; values set by a caller are kept and compared with all 64 bits.

// 128 entries of R, G, B, A: entries 0 to 126 are the palette (alpha 255), entry 127 is all 0.
extern const uint8_t g_ColorPalette[128][4];

// The palette entry nearest to the low 24 bits of uiRGB by squared RGB distance; on a tie
// the lower entry number wins. Never 127.
uint8_t FindNearestPaletteIndex(uint32_t uiRGB);
// R * 65536 + G * 256 + B of palette entry ucIndex; 127 and above give 0 (black).
uint64_t GetPaletteEntryRGB(uint8_t ucIndex);
// A fixed numbering of nine cells in three rows of three (index 0 to 2, kind 0 to 2):
//   kind 0: 5 7 3    kind 1: 8 6 4    kind 2: 0 1 2
// Anything else gives 0.
uint8_t GetGridCellNumber(uint32_t uiIndex, uint32_t uiKind);

// Four colour slots. Whichever form (RGB or palette number) was set last is the truth; the
// other is recomputed for all four slots at once when it is next read. A slot number above 3
// addresses slot 3. Setting values equal to the stored ones changes nothing, not even which
// form is the truth.
class CColorSlots
{
public:
    CColorSlots();

    // All four slots at once, as RGB values or as palette numbers; when a value changes, the
    // other form goes stale.
    void SetAllRGB(uint64_t uiRGB0, uint64_t uiRGB1, uint64_t uiRGB2, uint64_t uiRGB3);
    void SetAllPaletteIndices(uint8_t uc0, uint8_t uc1, uint8_t uc2, uint8_t uc3);
    // Brings the RGB values up to date first, even when the new value turns out equal.
    void SetSlotRGB(uint32_t uiSlot, uint64_t uiRGB);
    // Brings the palette numbers up to date first, even when the new number turns out equal.
    void SetSlotPaletteIndex(uint32_t uiSlot, uint8_t ucIndex);
    // One slot, in either form, brought up to date first when that form is stale.
    uint64_t GetSlotRGB(uint32_t uiSlot);
    uint8_t GetSlotPaletteIndex(uint32_t uiSlot);
    // 1 to 4: one more than the highest slot whose RGB value is not 0 (black counts as
    // unused), and at least 1.
    uint32_t CountSlotsInUse();

    // Staleness by hand: mark a form as out of date, or bring one form up to date from the
    // other and clear its mark.
    void MarkPaletteStale();
    void MarkRGBStale();
    void UpdateRGBFromPalette();
    void UpdatePaletteFromRGB();

    // Whether a form waits to be brought up to date.
    bool IsPaletteStale() const { return m_bPaletteStale; }
    bool IsRGBStale() const { return m_bRGBStale; }

private:
    static uint32_t ClampSlot(uint32_t uiSlot) { return uiSlot > 3 ? 3 : uiSlot; }

    uint64_t m_SlotRGB[4];
    uint8_t m_SlotPaletteIndex[4];
    bool m_bPaletteStale; // the RGB values are the truth
    bool m_bRGBStale;     // the palette numbers are the truth
};
} // namespace ZodavaRidi
