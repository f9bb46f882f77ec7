// Tests of WString, its formatting and operations, and the UTF-8 and locale conversions.
#include "WString.h"

#include "KvrTestSupport.h"
#include "detail/Utf8Blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using namespace ZodavaRidi;

SString ToSString(const Bytes& bytes)
{
    return SString(std::string(bytes.begin(), bytes.end()));
}

Bytes ToBytes(const SString& str)
{
    return Bytes(str.begin(), str.end());
}

// The obvious conversion, one Utf8DecodeChar call per character: the oracle for FromUtf8's
// fast paths.
WString DecodeCharByChar(const SString& str)
{
    WString result;
    const auto* p = reinterpret_cast<const unsigned char*>(str.data());
    size_t uiPos = 0;
    while (uiPos < str.size() && p[uiPos] != 0)
    {
        wchar_t c;
        int iUsed = Utf8DecodeChar(&c, p + uiPos, int(str.size() - uiPos));
        if (iUsed <= 0)
            break;
        result += c;
        uiPos += size_t(iUsed);
    }
    return result;
}

TEST(Utf8DecodeChar, Sequences)
{
    struct
    {
        Bytes input;
        int iAvailable;
        int iResult;
        uint32_t uiValue;
    } cases[] = {
        {{0x41}, 1, 1, 0x41},
        {{0x00}, 1, 1, 0},
        {{0x7F}, 1, 1, 0x7F},
        {{0xE2, 0x82, 0xAC}, 3, 3, 0x20AC},
        {{0xE2, 0x82, 0xAC}, 2, -1, 0},
        {{0xE2, 0x41}, 2, -1, 0}, // too few is reported before validity
        {{0xE2, 0x41, 0x41}, 3, 0, 0},
        {{0xC3, 0xA9}, 2, 2, 0xE9},
        {{0xC2, 0x80}, 2, 2, 0x80},
        {{0xDF, 0xBF}, 2, 2, 0x7FF},
        {{0xC0, 0x80}, 2, 0, 0}, // overlong leads
        {{0xC1, 0xBF}, 2, 0, 0},
        {{0x80}, 1, 0, 0}, // continuation byte as lead
        {{0xBF}, 1, 0, 0},
        {{0xC3, 0xC3}, 2, 0, 0},
        {{0xE0, 0x9F, 0xBF}, 3, 0, 0}, // overlong three-byte form
        {{0xE0, 0xA0, 0x80}, 3, 3, 0x800},
        {{0xED, 0xA0, 0x80}, 3, 3, 0xD800}, // surrogates pass
        {{0xEF, 0xBF, 0xBF}, 3, 3, 0xFFFF},
        {{0xF0, 0x8F, 0xBF, 0xBF}, 4, 0, 0},
        {{0xF0, 0x90, 0x80, 0x80}, 4, 4, 0x10000},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 4, 4, 0x10FFFF},
        {{0xF7, 0xBF, 0xBF, 0xBF}, 4, 4, 0x1FFFFF}, // above 0x10FFFF passes
        {{0xF8, 0x87, 0xBF, 0xBF, 0xBF}, 5, 0, 0},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 5, 0x200000},
        {{0xFB, 0xBF, 0xBF, 0xBF, 0xBF}, 5, 5, 0x3FFFFFF},
        {{0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, 6, 0, 0},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, 6, 0x4000000},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 6, 6, 0x7FFFFFFF},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0x3F}, 6, 0, 0}, // last byte no continuation
        {{0xFE}, 1, 0, 0},
        {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 7, 0, 0},
        {{0x41}, 0, -1, 0}, // nothing available: nothing read
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.input) + " available " + std::to_string(c.iAvailable));
        wchar_t cOut = L'\x5A5A';
        EXPECT_EQ(Utf8DecodeChar(&cOut, c.input.data(), c.iAvailable), c.iResult);
        if (c.iResult > 0)
        {
            EXPECT_EQ(uint32_t(cOut), c.uiValue);
        }
    }
    const unsigned char byte = 0x41;
    EXPECT_EQ(Utf8DecodeChar(nullptr, &byte, 1), 0);
}

TEST(Utf8EncodeChar, Values)
{
    struct
    {
        uint32_t uiValue;
        Bytes expected; // empty: not encodable
    } cases[] = {
        {0x0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0x20AC, {0xE2, 0x82, 0xAC}},
        {0xD800, {0xED, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, {}},
        {0xFFFFFFFF, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uiValue);
        const int iLength = int(c.expected.size());
        unsigned char buffer[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        if (iLength == 0)
        {
            EXPECT_EQ(Utf8EncodeChar(buffer, c.uiValue, 8), 0);
            EXPECT_EQ(ToUtf8(WString(1, wchar_t(c.uiValue))), "");
            continue;
        }
        // Too little room: -1 and nothing written.
        EXPECT_EQ(Utf8EncodeChar(buffer, c.uiValue, iLength - 1), -1);
        EXPECT_EQ(buffer[0], 0x55);
        EXPECT_EQ(Utf8EncodeChar(buffer, c.uiValue, iLength), iLength);
        EXPECT_EQ(Bytes(buffer, buffer + iLength), c.expected);
        EXPECT_EQ(buffer[iLength], 0x55);
        // Decoding gives the value back, and ToUtf8 writes the same bytes.
        wchar_t cBack = 0;
        EXPECT_EQ(Utf8DecodeChar(&cBack, buffer, iLength), iLength);
        EXPECT_EQ(uint32_t(cBack), c.uiValue);
        EXPECT_EQ(ToBytes(ToUtf8(WString(1, wchar_t(c.uiValue)))), c.expected);
    }
    EXPECT_EQ(Utf8EncodeChar(nullptr, 0x41, 4), 0);
}

TEST(FromUtf8, StopsAtTheFirstBadSequence)
{
    struct
    {
        Bytes input;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{0x41, 0xC3, 0xA9, 0x42}, {0x41, 0xE9, 0x42}},
        {{0x41, 0xC3, 0x41}, {0x41}},
        {{0x41, 0xE2, 0x82}, {0x41}},
        {{0x41, 0x00, 0x42}, {0x41}},
        {{0xC0, 0x80}, {}},
        {{0xE0, 0x80, 0x80}, {}},
        {{0xED, 0xA0, 0x80}, {0xD800}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, {0x200000}},
        {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {0x4000000}},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xFF, 'j'},
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 'i', 'j'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
        {{}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const WString expected(std::wstring(c.expected.begin(), c.expected.end()));
        EXPECT_EQ(FromUtf8(ToSString(c.input)), expected);
        // The C-string forms end at the terminator, as the SString form ends at a zero byte.
        const std::string strText(c.input.begin(), c.input.end());
        EXPECT_EQ(FromUtf8(strText.c_str()), expected);
        EXPECT_EQ(WString(strText.c_str()), expected);
    }
    EXPECT_EQ(FromUtf8(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(ToUtf8(L"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");
}

// Every tier the conversions can run with on this CPU: the portable one and the CPU's own, the
// first of which FromUtf8 and ToUtf8 then use.
std::vector<Utf8Detail::SUtf8Tier> AllTiers()
{
    std::vector<Utf8Detail::SUtf8Tier> tiers = {Utf8Detail::PortableTier()};
    for (const Utf8Detail::SUtf8Tier& tier : Utf8Detail::CpuTiers())
        tiers.push_back(tier);
    return tiers;
}

TEST(FromUtf8, FastPathsAgreeWithCharacterByCharacterDecoding)
{
    // Mostly ASCII with every sequence length, sometimes broken, at many lengths, so the blocks
    // meet every kind of neighbour at every offset, including sequences across a block's end and
    // the last bytes before the plain loop takes over. Surrogates and four-byte forms up to
    // 0x1FFFFF are taken; overlong forms of every length stop the decoding.
    std::mt19937 rng(7);
    const Bytes pieces[] = {{'a'},
                            {'b', 'c', 'd'},
                            {0xC3, 0xA9},
                            {0xE2, 0x82, 0xAC},
                            {0xF0, 0x9F, 0x98, 0x80},
                            {0xED, 0xA0, 0x80},
                            {0xF7, 0xBF, 0xBF, 0xBF},
                            {0xF8, 0x88, 0x80, 0x80, 0x80},
                            {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}};
    const Bytes breakers[] = {{0xFF},
                              {0xC3},
                              {0xE2, 0x82},
                              {0x00},
                              {0x80},
                              {0xC0, 0x80},
                              {0xC1, 0xBF},
                              {0xE0, 0x9F, 0xBF},
                              {0xE2, 0x41},
                              {0xF0, 0x8F, 0xBF, 0xBF},
                              {0xF4, 0x80, 0x80},
                              {0xC3, 0xC3, 0xA9}};
    const size_t uiPieces = std::size(pieces), uiBreakers = std::size(breakers);
    const std::vector<Utf8Detail::SUtf8Tier> tiers = AllTiers();
    WString strReusedWide(L"stale text that is longer than some inputs");
    SString strReusedNarrow("stale");
    for (int iRound = 0; iRound < 600; ++iRound)
    {
        Bytes input;
        // Short texts, texts of a few blocks, texts on both sides of the stack limit, and texts of
        // a few chunks.
        const size_t uiRanges[][2] = {{0, 40}, {30, 100}, {60, 200}, {900, 1200}, {4000, 9000}};
        const auto& range = uiRanges[rng() % 5];
        const size_t uiTarget = range[0] + rng() % (range[1] - range[0]);
        while (input.size() < uiTarget)
        {
            const Bytes& piece = rng() % 4 ? pieces[0] : pieces[rng() % uiPieces];
            input.insert(input.end(), piece.begin(), piece.end());
        }
        if (rng() % 2)
        {
            const Bytes& breaker = breakers[rng() % uiBreakers];
            input.insert(input.begin() + std::ptrdiff_t(rng() % (input.size() + 1)), breaker.begin(),
                         breaker.end());
        }
        SCOPED_TRACE(testing::PrintToString(input));
        const SString strInput = ToSString(input);
        const WString strExpected = DecodeCharByChar(strInput);
        for (const Utf8Detail::SUtf8Tier& tier : tiers)
        {
            SCOPED_TRACE(tier.szName);
            std::wstring buffer(input.size(), L'\0');
            buffer.resize(Utf8Detail::DecodeUtf8(input.data(), input.size(), &buffer[0], tier).uiWritten);
            ASSERT_EQ(WString(buffer), strExpected);
            // Zero bytes after the text end it as its end does, wherever they fall in a block.
            Bytes padded = input;
            padded.resize(input.size() + 64, 0);
            buffer.assign(padded.size(), L'\0');
            buffer.resize(Utf8Detail::DecodeUtf8(padded.data(), padded.size(), &buffer[0], tier).uiWritten);
            ASSERT_EQ(WString(buffer), strExpected);
            // Followed by spaces, the text is decoded on into them and what they made is dropped;
            // a sequence cut at the end still stops it.
            Bytes spaced = input;
            spaced.resize(input.size() + Utf8Detail::kShortTextPadding, ' ');
            buffer.assign(spaced.size(), L'\0');
            buffer.resize(
                Utf8Detail::DecodePaddedUtf8(spaced.data(), input.size(), &buffer[0], tier).uiWritten);
            ASSERT_EQ(WString(buffer), strExpected);
        }
        const WString strDecoded = FromUtf8(strInput);
        ASSERT_EQ(strDecoded, strExpected);
        // Encoding the decoded text gives back a prefix of the input.
        const SString strBack = ToUtf8(strDecoded);
        ASSERT_EQ(strInput.compare(0, strBack.size(), strBack), 0);
        // The forms that reuse a string give the same, whatever the string held before.
        FromUtf8(strInput, strReusedWide);
        ASSERT_EQ(strReusedWide, strDecoded);
        ToUtf8(strDecoded, strReusedNarrow);
        ASSERT_EQ(strReusedNarrow, strBack);
    }
}

// The obvious conversion, one Utf8EncodeChar call per character: the oracle for ToUtf8.
SString EncodeCharByChar(const WString& str)
{
    SString result;
    for (wchar_t c : str)
    {
        unsigned char buffer[6];
        const int iLength = Utf8EncodeChar(buffer, uint32_t(c), 6);
        result.append(reinterpret_cast<const char*>(buffer), size_t(std::max(iLength, 0)));
    }
    return result;
}

TEST(ToUtf8, FastPathsAgreeWithCharacterByCharacterEncoding)
{
    // Runs of ASCII broken by every sequence length, by values that are left out (0x80000000
    // and up, which includes negative wchar_t) and by zero characters, which do not stop the
    // encoding. Some texts turn from ASCII to long sequences halfway, so the one-pass output has
    // to grow past its first estimate.
    std::mt19937 rng(11);
    // The values up to 0x1FFFFF, and zero, first: half of the texts hold only those, so the
    // block paths see long stretches they can take.
    const uint32_t uiOthers[] = {0x80,     0x7FF,     0x800,     0xFFFF,     0x10000,    0x1FFFFF,  0,
                                 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const std::vector<Utf8Detail::SUtf8Tier> tiers = AllTiers();
    SString strReused("stale");
    for (int iRound = 0; iRound < 300; ++iRound)
    {
        const size_t uiRanges[][2] = {{0, 40}, {30, 100}, {900, 1200}, {4000, 9000}};
        const auto& range = uiRanges[rng() % 4];
        const size_t uiLength = range[0] + rng() % (range[1] - range[0]);
        const bool bTurns = rng() % 4 == 0;
        const size_t uiOtherKinds = rng() % 2 ? 7 : std::size(uiOthers);
        WString strWide;
        for (size_t i = 0; i < uiLength; ++i)
        {
            const bool bAsciiHalf = !bTurns || i < uiLength / 2;
            uint32_t uiValue = bAsciiHalf && rng() % 6 ? 'a' + rng() % 26 : uiOthers[rng() % uiOtherKinds];
            if (uiValue >= 0x80 && uiValue < 0x200000 && rng() % 2)
                uiValue = 0x80 + rng() % (0x200000 - 0x80); // any bits, not just the edges
            strWide += wchar_t(uiValue);
        }
        SCOPED_TRACE(testing::Message() << "round " << iRound << ", length " << uiLength);
        const SString strExpected = EncodeCharByChar(strWide);
        for (const Utf8Detail::SUtf8Tier& tier : tiers)
        {
            SCOPED_TRACE(tier.szName);
            std::vector<unsigned char> buffer(6 * strWide.size());
            const unsigned char* pEnd =
                Utf8Detail::EncodeUtf8(strWide.data(), strWide.size(), buffer.data(), tier);
            ASSERT_EQ(ToSString(Bytes(buffer.cbegin(), buffer.cbegin() + (pEnd - buffer.data()))),
                      strExpected);
            // Zero characters after the text come out as one zero byte each, after it.
            WString strPadded = strWide;
            strPadded.append(16, L'\0');
            buffer.assign(6 * strPadded.size(), 0x55);
            pEnd = Utf8Detail::EncodeUtf8(strPadded.data(), strPadded.size(), buffer.data(), tier);
            ASSERT_EQ(ToSString(Bytes(buffer.cbegin(), buffer.cbegin() + (pEnd - buffer.data()))),
                      strExpected + SString(std::string(16, '\0')));
        }
        ASSERT_EQ(ToUtf8(strWide), strExpected);
        ToUtf8(strWide, strReused);
        ASSERT_EQ(strReused, strExpected);
    }
}

TEST(FromUtf8, LongTextsMatchTheShortPath)
{
    const SString strUnit("x\xC3\xA9y\xE2\x82\xAC\xF0\x9F\x98\x80z");
    SString strLong;
    for (int i = 0; i < 300; ++i)
        strLong += strUnit;
    const WString strWideUnit = FromUtf8(strUnit);
    WString strExpected;
    for (int i = 0; i < 300; ++i)
        strExpected += strWideUnit;
    EXPECT_EQ(FromUtf8(strLong), strExpected);
    EXPECT_EQ(ToUtf8(strExpected), strLong);
    EXPECT_EQ(ToUtf8(strExpected.c_str()), strLong);
}

// Long texts are decoded a chunk at a time: a sequence, whole or broken, at every offset around
// the cuts must decode as it does in one piece.
TEST(FromUtf8, LongTextsDecodeAcrossChunkCuts)
{
    const Bytes pieces[] = {
        {0xC3, 0xA9},
        {0xE2, 0x82, 0xAC},
        {0xF0, 0x9F, 0x98, 0x80},
        {0xF8, 0x88, 0x80, 0x80, 0x80},
        {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80},
        {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80}, // a continuation byte too many
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, // only continuation bytes
        {0xE2, 0x82},                               // cut short by the next byte
        {0x00},
    };
    for (size_t uiCut : {Utf8Detail::kChunkUnits, 2 * Utf8Detail::kChunkUnits})
        for (const Bytes& piece : pieces)
            for (size_t uiOffset = uiCut - 8; uiOffset <= uiCut + 1; ++uiOffset)
            {
                Bytes input(uiOffset, 'a');
                input.insert(input.end(), piece.begin(), piece.end());
                input.insert(input.end(), 3 * Utf8Detail::kChunkUnits - input.size(), 'b');
                SCOPED_TRACE(testing::PrintToString(piece) + " at " + std::to_string(uiOffset));
                const SString strInput = ToSString(input);
                const WString strExpected = DecodeCharByChar(strInput);
                ASSERT_EQ(FromUtf8(strInput), strExpected);
                ASSERT_EQ(FromUtf8(strInput.c_str()), DecodeCharByChar(SString(strInput.c_str())));
            }
}

TEST(GetUtf8Confidence, Verdicts)
{
    auto repeat = [](const Bytes& unit, int iTimes)
    {
        Bytes out;
        for (int i = 0; i < iTimes; ++i)
            out.insert(out.end(), unit.begin(), unit.end());
        return out;
    };
    auto join = [](std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const Bytes bom = {0xEF, 0xBB, 0xBF};
    const Bytes eAcute = {0xC3, 0xA9};
    const Bytes ascii = {'a', 'b', 'c'};
    struct
    {
        const char* szName;
        Bytes input;
        int iExpected;
    } cases[] = {
        {"empty", {}, 10},
        {"ascii", ascii, 10},
        {"mark and ascii", join({bom, ascii}), 100},
        {"mark alone", bom, 100},
        {"one sequence", join({ascii, eAcute, ascii}), 80},
        {"three sequences", join({ascii, repeat(eAcute, 3)}), 80},
        {"four sequences", join({ascii, repeat(eAcute, 4)}), 100},
        {"truncated at the end", {'a', 'b', 0xC3}, 10},
        {"eleven good one bad", join({repeat(eAcute, 11), {0xFF}}), 25},
        {"ten good one bad", join({repeat(eAcute, 10), {0xFF}}), 0},
        {"bad first", join({{0xFF}, repeat(eAcute, 11)}), 0},
        {"mark ten good one bad", join({bom, repeat(eAcute, 10), {0xFF}}), 80},
        {"mark one bad", join({bom, {0xFF}}), 0},
        {"lead then ascii", {0xC3, 'a', 0xC3, 0xA9}, 0},
        {"invalid lead eats continuations", join({{0xFF, 0x80, 0x80, 'a'}, repeat(eAcute, 21)}), 25},
        // Counted to the end, 200 good sequences would outweigh the 12 bad ones.
        {"many bad stop early", join({repeat({0xFF, 'a'}, 6), repeat(eAcute, 200)}), 0},
        {"four byte sequences", join({repeat({0xF0, 0x9F, 0x98, 0x80}, 4)}), 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(GetUtf8Confidence(c.input.data(), int(c.input.size())), c.iExpected);
    }
    EXPECT_EQ(GetUtf8Confidence(ascii.data(), -1), 10);
}

TEST(BufferMarkers, BomEscapeAndFileSeparator)
{
    struct
    {
        Bytes input;
        bool bBom, bEscape, bFileSeparator;
    } cases[] = {
        {{0x1B}, false, true, false},
        {{0xEF, 0xBB, 0xBF, 0x1B}, true, true, false},
        {{0xEF, 0xBB, 0xBF}, true, false, false},
        {{0xEF, 0x1B}, false, false, false},
        {{0xEF, 0xBB, 0x1B}, false, false, false},
        {{0x1C, 0x1B}, false, false, true},
        {{0xEF, 0xBB, 0xBF, 0x1C}, true, false, false},
        {{}, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const unsigned int uiLength = unsigned(c.input.size());
        EXPECT_EQ(HasUtf8Bom(c.input.data(), uiLength), c.bBom);
        EXPECT_EQ(HasEscapeMarker(c.input.data(), uiLength), c.bEscape);
        EXPECT_EQ(HasFileSeparatorMarker(c.input.data(), uiLength), c.bFileSeparator);
    }
    // The length, not the bytes behind it, decides.
    const Bytes escape = {0xEF, 0xBB, 0xBF, 0x1B};
    EXPECT_FALSE(HasEscapeMarker(escape.data(), 3));
    EXPECT_FALSE(HasUtf8Bom(escape.data(), 2));
}

// Switches LC_CTYPE for one test and restores it.
class CLocaleGuard
{
public:
    explicit CLocaleGuard(const char* szLocale) : m_strPrevious(std::setlocale(LC_CTYPE, nullptr))
    {
        m_bSet = std::setlocale(LC_CTYPE, szLocale) != nullptr;
    }
    ~CLocaleGuard() { std::setlocale(LC_CTYPE, m_strPrevious.c_str()); }
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strPrevious;
    bool m_bSet = false;
};

TEST(AnsiToWide, FollowsTheLocale)
{
    CLocaleGuard guard("C.UTF-8");
    if (!guard.IsSet())
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(AnsiToWide("\xFF"), L"?");
    EXPECT_EQ(AnsiToWide("a\xC3\xA9"), L"a\u00E9");
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(AnsiToWide(SString(std::string("ab\0c", 4))), L"ab");
}

TEST(WStringFormat, LengthsAroundTheDoublingSteps)
{
    for (int iLength : {0, 1, 219, 220, 221, 439, 440, 441, 881, 5000})
    {
        SCOPED_TRACE(iLength);
        std::wstring expected(size_t(iLength), L'w');
        for (int i = 0; i < iLength; i += 5)
            expected[size_t(i)] = wchar_t(0x400 + i % 50);
        WString str(L"earlier");
        EXPECT_EQ(&str.Format(L"%ls", expected.c_str()), &str);
        EXPECT_EQ(str, expected);
    }
    WString str(L"earlier");
    EXPECT_EQ(str.Format(L"%d-%ls-%c", 42, L"x\u20AC", L'y'), L"42-x\u20AC-y");
    EXPECT_EQ(str.Format(L"a%lcb", L'\0'), L"a");
    EXPECT_EQ(str.Format(nullptr), L"");
}

TEST(WStringOps, DifferencesFromTheNarrowTwin)
{
    // toupper of the C locale: ASCII letters fold, everything else stays.
    EXPECT_EQ(WString(L"ABCabcAbC").ReplaceI(L"abc", L"x"), L"xxx");
    EXPECT_EQ(WString(L"\u00C9\u00E9\u0416").ReplaceI(L"\u00E9", L"e"), L"\u00C9e\u0416");
    EXPECT_EQ(WString(L"aZ\u00E9\u0416").ToUpper(), L"AZ\u00E9\u0416");
    EXPECT_EQ(WString(L"aZ\u00C9\u0416").ToLower(), L"az\u00C9\u0416");
    EXPECT_TRUE(WString(L"Hello World").ContainsI(L"WORLD"));
    EXPECT_TRUE(WString(L"Hello World").CompareI(L"hello world"));
    EXPECT_TRUE(WString(L"Hello World").BeginsWithI(L"HELLO"));
    EXPECT_TRUE(WString(L"Hello World").EndsWithI(L"world"));
    EXPECT_FALSE(WString(L"Hello").EndsWithI(L"xhello"));

    WString strCoded(L"#FF0000Red#00ff00Green#1234");
    strCoded.RemoveColorCodes();
    EXPECT_EQ(strCoded, L"RedGreen#1234");
    WString strWithZero(std::wstring(L"#123456a\0#abcdefb", 17));
    strWithZero.RemoveColorCodes();
    EXPECT_EQ(strWithZero, std::wstring(L"a\0b", 3)) << "the whole string, not up to its first zero";
    EXPECT_TRUE(IsColorCode(L"#a1B2c3"));
    EXPECT_FALSE(IsColorCode(L"#a1B2c"));
    EXPECT_FALSE(IsColorCode(L"#a1B2\u0663c")); // Arabic-Indic three is no digit for glibc
}

TEST(WStringOps, SharedBehaviour)
{
    std::vector<WString> pieces;
    WString(L"a,b,,c,").Split(L",", pieces, 2);
    EXPECT_EQ(pieces, (std::vector<WString>{L"a", L"b,,c,"}));
    WString(L"a").Split(L",", pieces, 0, 3);
    EXPECT_EQ(pieces, (std::vector<WString>{L"a", L"", L""}));

    const std::vector<WString> parts = {L"x", L"y", L"z"};
    EXPECT_EQ(WString::Join(L"/", parts, -1, 2), L"x");
    EXPECT_EQ(WString::Join(L"/", parts, 2, 5), L"z");
    EXPECT_EQ(WString::Join(L"/", parts, 1, 1000), L"y/z");

    WString strLeft, strRight;
    EXPECT_TRUE(WString(L"a.b.c").Split(L".", &strLeft, &strRight, -2));
    EXPECT_EQ(strLeft, L"a");
    EXPECT_EQ(strRight, L"b.c");
    EXPECT_FALSE(WString(L"a.b.c").Split(L".", &strLeft, &strRight, 3));
    EXPECT_EQ(strLeft, L"a.b.c");
    WString strSelf(L"a.b.c");
    EXPECT_EQ(strSelf.SplitLeft(L".", &strSelf, -1), L"a.b");
    EXPECT_EQ(strSelf, L"c");

    EXPECT_EQ(WString(L"abcdef").SubStr(-2, 5), L"abc");
    EXPECT_EQ(WString(L"abcdef").Right(10), L"abcdef");
    EXPECT_EQ(WString(L"abcdef").AssignLeft(L"\u20ACxyz", 2), L"\u20ACx");
    EXPECT_EQ(WString(L"a////b//c").Replace(L"//", L"/", true), L"a/b/c");
    EXPECT_EQ(WString(L"a////b//c").Replace(L"//", L"/"), L"a//b/c");
    EXPECT_EQ(WString(L"aXa").Replace(L"a", L"ba", true), L"aXa");
    EXPECT_EQ(WString(L"dir///").TrimEnd(L"/"), L"dir");
    EXPECT_EQ(WString(L"ababc").TrimStart(L"ab"), L"c");
    EXPECT_EQ(WString(L"a\r\nb\rc").ConformLineEndings(), L"a\nbc");
    EXPECT_EQ(WString(L"a\rb\r").ConformLineEndings(), L"a\nb\n");
    EXPECT_TRUE(WString(L"x").EndsWith(L""));
    EXPECT_FALSE(WString(L"x").BeginsWith(L"xy"));
    EXPECT_TRUE(WString(L"\u20ACx").Contains(L"x"));
}

TEST(WStringSplitDeathTest, IndexZeroAborts)
{
    KVR_SKIP_IF_EMULATED("death tests fork");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WString str(L"a.b");
    EXPECT_DEATH(str.Split(L".", nullptr, nullptr, 0),
                 "\\.\\./Shared/sdk/WString:[0-9]+: bool WString::Split\\(const WString&, WString\\*, "
                 "WString\\*, int\\) const: Assertion `iIndex' failed\\.");
}
} // namespace
