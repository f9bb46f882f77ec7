// The colour palette, its two conversions, the grid cell numbering and CColorSlots.
#include "CColorSlots.h"

namespace ZodavaRidi
{
// Entries 0, 1, 2, 3, 6 and 126 are fixed colours of the system. The other 121 were made by
// greedy farthest-point sampling over the 6 x 6 x 6 grid of channel values 0, 51, 102, 153,
// 204 and 255: starting from the fixed colours, each free entry, in entry order, takes the
// grid colour whose squared distance to the nearest colour chosen so far is largest (the
// first such grid colour, in R-major order, on a tie). That spreads the palette evenly over
// the RGB cube, and every entry is distinct, so each colour finds itself as nearest.
const uint8_t g_ColorPalette[128][4] = {
    {0, 0, 0, 255},       {245, 245, 245, 255}, {42, 119, 161, 255},  {132, 4, 16, 255},
    {0, 255, 0, 255},     {0, 255, 255, 255},   {215, 142, 16, 255},  {102, 0, 255, 255},
    {153, 255, 102, 255}, {255, 0, 255, 255},   {255, 0, 102, 255},   {0, 0, 153, 255},
    {153, 153, 255, 255}, {255, 255, 0, 255},   {102, 153, 51, 255},  {0, 51, 255, 255},
    {0, 102, 51, 255},    {51, 255, 153, 255},  {153, 0, 153, 255},   {255, 204, 102, 255},
    {0, 153, 255, 255},   {102, 255, 0, 255},   {102, 255, 255, 255}, {255, 0, 0, 255},
    {153, 153, 153, 255}, {255, 153, 255, 255}, {0, 204, 102, 255},   {51, 51, 102, 255},
    {204, 51, 51, 255},   {102, 102, 204, 255}, {153, 102, 0, 255},   {255, 102, 102, 255},
    {0, 153, 0, 255},     {0, 204, 204, 255},   {51, 0, 51, 255},     {51, 0, 204, 255},
    {51, 51, 0, 255},     {51, 102, 255, 255},  {51, 204, 0, 255},    {51, 204, 255, 255},
    {51, 255, 51, 255},   {102, 0, 102, 255},   {102, 51, 153, 255},  {102, 102, 102, 255},
    {102, 204, 102, 255}, {102, 204, 204, 255}, {153, 51, 102, 255},  {153, 51, 204, 255},
    {153, 204, 0, 255},   {153, 255, 204, 255}, {204, 0, 204, 255},   {204, 51, 255, 255},
    {204, 153, 102, 255}, {204, 204, 153, 255}, {204, 255, 51, 255},  {255, 255, 153, 255},
    {51, 153, 102, 255},  {204, 51, 153, 255},  {102, 51, 51, 255},   {255, 51, 204, 255},
    {204, 153, 204, 255}, {0, 102, 204, 255},   {204, 204, 255, 255}, {255, 204, 204, 255},
    {255, 102, 0, 255},   {51, 153, 204, 255},  {255, 153, 153, 255}, {0, 153, 153, 255},
    {255, 153, 51, 255},  {0, 0, 51, 255},      {0, 0, 102, 255},     {0, 0, 204, 255},
    {0, 0, 255, 255},     {0, 51, 0, 255},      {0, 51, 51, 255},     {0, 51, 102, 255},
    {0, 51, 153, 255},    {0, 51, 204, 255},    {0, 102, 0, 255},     {0, 102, 102, 255},
    {0, 102, 255, 255},   {0, 153, 51, 255},    {0, 153, 102, 255},   {0, 153, 204, 255},
    {0, 204, 0, 255},     {0, 204, 51, 255},    {0, 204, 153, 255},   {0, 204, 255, 255},
    {0, 255, 51, 255},    {0, 255, 102, 255},   {0, 255, 153, 255},   {0, 255, 204, 255},
    {51, 0, 0, 255},      {51, 0, 102, 255},    {51, 0, 153, 255},    {51, 0, 255, 255},
    {51, 51, 51, 255},    {51, 51, 153, 255},   {51, 51, 204, 255},   {51, 51, 255, 255},
    {51, 102, 0, 255},    {51, 102, 51, 255},   {51, 102, 102, 255},  {51, 153, 0, 255},
    {51, 153, 51, 255},   {51, 153, 255, 255},  {51, 204, 51, 255},   {51, 204, 102, 255},
    {51, 204, 153, 255},  {51, 204, 204, 255},  {51, 255, 0, 255},    {51, 255, 102, 255},
    {51, 255, 204, 255},  {51, 255, 255, 255},  {102, 0, 153, 255},   {102, 0, 204, 255},
    {102, 51, 0, 255},    {102, 51, 102, 255},  {102, 51, 204, 255},  {102, 51, 255, 255},
    {102, 102, 0, 255},   {102, 102, 51, 255},  {102, 102, 153, 255}, {102, 102, 255, 255},
    {102, 153, 0, 255},   {102, 153, 102, 255}, {236, 106, 174, 255}, {0, 0, 0, 0}};

// Scans entries 0 to 126 in order and keeps the closest so far, without stopping early at an exact
// match. For 0x808080 (128, 128, 128), entry 24 (153, 153, 153) is at 3 * 25 * 25 = 1875 and entry
// 43 (102, 102, 102) at 3 * 26 * 26 = 2028, so 24 is returned.
uint8_t FindNearestPaletteIndex(uint32_t uiRGB)
{
    const int r = int((uiRGB >> 16) & 0xFF), g = int((uiRGB >> 8) & 0xFF), b = int(uiRGB & 0xFF);
    uint8_t ucBest = 0;
    int iBestDistance = 3 * 256 * 256; // above any possible distance
    for (int n = 0; n < 127; ++n)
    {
        const int dr = g_ColorPalette[n][0] - r, dg = g_ColorPalette[n][1] - g, db = g_ColorPalette[n][2] - b;
        const int iDistance = dr * dr + dg * dg + db * db;
        // The strict comparison is what lets the lower entry number win a tie; with <= the last of
        // several equally near entries would be returned.
        if (iDistance < iBestDistance)
        {
            iBestDistance = iDistance;
            ucBest = uint8_t(n);
        }
    }
    return ucBest;
}

uint64_t GetPaletteEntryRGB(uint8_t ucIndex)
{
    // Numbers above 127 are redirected to entry 127 so that the table is never read past its end.
    const uint8_t* pEntry = g_ColorPalette[ucIndex < 128 ? ucIndex : 127];
    // The bytes are widened before shifting, and alpha is dropped. Entry 2 (42, 119, 161) gives
    // 0x2A77A1.
    return uint64_t(pEntry[0]) << 16 | uint64_t(pEntry[1]) << 8 | pEntry[2];
}

// The table is indexed by kind first, the reverse of the parameter order: index 1 with kind 0
// gives 7, index 0 with kind 1 gives 8. A result of 0 is ambiguous, since it is also the number of
// the cell at index 0, kind 2.
uint8_t GetGridCellNumber(uint32_t uiIndex, uint32_t uiKind)
{
    static const uint8_t cells[3][3] = {{5, 7, 3}, {8, 6, 4}, {0, 1, 2}};
    if (uiIndex > 2 || uiKind > 2)
        return 0;
    return cells[uiKind][uiIndex];
}

// Neither form starts stale because the zeros already agree: palette entry 0 is black, whose RGB
// value is 0.
CColorSlots::CColorSlots() : m_SlotRGB{}, m_SlotPaletteIndex{}, m_bPaletteStale(false), m_bRGBStale(false) {}

void CColorSlots::SetAllRGB(uint64_t uiRGB0, uint64_t uiRGB1, uint64_t uiRGB2, uint64_t uiRGB3)
{
    const uint64_t values[4] = {uiRGB0, uiRGB1, uiRGB2, uiRGB3};
    bool bChanged = false;
    for (int i = 0; i < 4; ++i)
        bChanged = bChanged || values[i] != m_SlotRGB[i];
    if (!bChanged)
        return;
    for (int i = 0; i < 4; ++i)
        m_SlotRGB[i] = values[i];
    // Besides marking the palette numbers, this cancels a pending palette-to-RGB update, which
    // would otherwise overwrite the values just stored.
    MarkPaletteStale();
}

void CColorSlots::SetAllPaletteIndices(uint8_t uc0, uint8_t uc1, uint8_t uc2, uint8_t uc3)
{
    const uint8_t values[4] = {uc0, uc1, uc2, uc3};
    bool bChanged = false;
    for (int i = 0; i < 4; ++i)
        bChanged = bChanged || values[i] != m_SlotPaletteIndex[i];
    if (!bChanged)
        return;
    for (int i = 0; i < 4; ++i)
        m_SlotPaletteIndex[i] = values[i];
    MarkRGBStale();
}

// The update must come first because a change makes the RGB values the truth for all four slots;
// without it, the three slots not being set could fall back to outdated colours.
void CColorSlots::SetSlotRGB(uint32_t uiSlot, uint64_t uiRGB)
{
    UpdateRGBFromPalette();
    uint64_t& uiStored = m_SlotRGB[ClampSlot(uiSlot)];
    // Returning here preserves a palette number that the conversion would not reproduce: a slot
    // holding 127 reads as RGB 0, and writing 0 back leaves it at 127, whereas a nearest-colour
    // search would turn it into 0.
    if (uiStored == uiRGB)
        return;
    uiStored = uiRGB;
    MarkPaletteStale();
}

// Changing one slot's number can alter the colours of the others, because their RGB values are
// later rebuilt from palette numbers: a neighbour set to 0x808080 becomes entry 24 and then reads
// as 0x999999.
void CColorSlots::SetSlotPaletteIndex(uint32_t uiSlot, uint8_t ucIndex)
{
    UpdatePaletteFromRGB();
    uint8_t& ucStored = m_SlotPaletteIndex[ClampSlot(uiSlot)];
    if (ucStored == ucIndex)
        return;
    ucStored = ucIndex;
    MarkRGBStale();
}

// Not const, since a read may have to convert all four slots; further reads cost nothing extra
// until a setter or a mark makes the form stale again.
uint64_t CColorSlots::GetSlotRGB(uint32_t uiSlot)
{
    UpdateRGBFromPalette();
    return m_SlotRGB[ClampSlot(uiSlot)];
}

uint8_t CColorSlots::GetSlotPaletteIndex(uint32_t uiSlot)
{
    UpdatePaletteFromRGB();
    return m_SlotPaletteIndex[ClampSlot(uiSlot)];
}

// Searches from the top, so unused slots below a used one are counted: RGB values 0, 0, 5, 0 give
// 3. Slot 0 needs no test, as the result is 1 whether or not it is black.
uint32_t CColorSlots::CountSlotsInUse()
{
    UpdateRGBFromPalette();
    for (uint32_t uiSlot = 3; uiSlot > 0; --uiSlot)
    {
        if (m_SlotRGB[uiSlot] != 0)
            return uiSlot + 1;
    }
    return 1;
}

// Setting one flag while clearing the other keeps both from being true at once, so an update never
// converts from a stale source. Both false means that the two forms are up to date.
void CColorSlots::MarkPaletteStale()
{
    m_bPaletteStale = true;
    m_bRGBStale = false;
}

void CColorSlots::MarkRGBStale()
{
    m_bPaletteStale = false;
    m_bRGBStale = true;
}

// Leaves the palette numbers untouched, so numbers above 126 survive although their RGB value
// becomes 0.
void CColorSlots::UpdateRGBFromPalette()
{
    if (!m_bRGBStale)
        return;
    m_bRGBStale = false;
    for (int i = 0; i < 4; ++i)
        m_SlotRGB[i] = GetPaletteEntryRGB(m_SlotPaletteIndex[i]);
}

void CColorSlots::UpdatePaletteFromRGB()
{
    if (!m_bPaletteStale)
        return;
    m_bPaletteStale = false;
    // The mask limits the search to the colour bits; the stored RGB value keeps its upper bits.
    for (int i = 0; i < 4; ++i)
        m_SlotPaletteIndex[i] = FindNearestPaletteIndex(uint32_t(m_SlotRGB[i] & 0xFFFFFF));
}
} // namespace ZodavaRidi
