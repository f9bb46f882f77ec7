// Tests of core.so's exports: the version query, the restart loop, the version text and
// the dynamic symbol table.
#include "CoreExports.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
const std::string kCorePath = std::string(KVR_DIST_DIR) + "/arm64/core.so";

// The defined global symbols of an ELF64 file's dynamic symbol table.
std::set<std::string> ReadDynamicExports(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    // A missing or too short file yields an empty set, which the comparison with the two expected
    // names then reports as a failure.
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* pHeader = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    const auto* pSections = reinterpret_cast<const Elf64_Shdr*>(image.data() + pHeader->e_shoff);
    for (int i = 0; i < pHeader->e_shnum; ++i)
    {
        if (pSections[i].sh_type != SHT_DYNSYM)
            continue;
        // In a symbol table's section header, sh_link is the index of the string table that the
        // st_name offsets point into.
        const Elf64_Shdr& strtab = pSections[pSections[i].sh_link];
        const auto* pSymbols = reinterpret_cast<const Elf64_Sym*>(image.data() + pSections[i].sh_offset);
        size_t uiCount = pSections[i].sh_size / sizeof(Elf64_Sym);
        for (size_t s = 0; s < uiCount; ++s)
        {
            int iBind = ELF64_ST_BIND(pSymbols[s].st_info);
            // Undefined entries are imports, so they are left out. Weak definitions count because
            // other modules can bind to them as they do to global ones.
            if (pSymbols[s].st_shndx != SHN_UNDEF && (iBind == STB_GLOBAL || iBind == STB_WEAK))
                names.insert(image.data() + strtab.sh_offset + pSymbols[s].st_name);
        }
    }
    return names;
}

TEST(CoreExports, DynamicSymbolTableHoldsOnlyTheTwoFunctions)
{
    EXPECT_EQ(ReadDynamicExports(kCorePath), (std::set<std::string>{"Run", "GetLibKvrVersion"}));
}

TEST(CoreExports, GetLibKvrVersionTruncatesAndZeroFills)
{
    // RTLD_NOW resolves functions at load, so an unresolved one fails here with the text of
    // dlerror and not at the call.
    void* pCore = dlopen(kCorePath.c_str(), RTLD_NOW);
    ASSERT_NE(pCore, nullptr) << dlerror();
    auto pfnVersion = reinterpret_cast<decltype(&GetLibKvrVersion)>(dlsym(pCore, "GetLibKvrVersion"));
    ASSERT_NE(pfnVersion, nullptr);

    // The version text has 15 characters, so size 16 just holds it with its terminator, 15 keeps
    // 14 characters, 8 keeps 7, and 1 leaves room only for the zero.
    struct
    {
        uint32_t uiSize;
        const char* szExpected;
    } cases[] = {
        {32, "1.5.9-1.21236.0"}, {16, "1.5.9-1.21236.0"}, {15, "1.5.9-1.21236."}, {8, "1.5.9-1"}, {1, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uiSize);
        // The eight extra # bytes reveal writes past the stated size, and those within it reveal
        // bytes that were not zeroed.
        std::vector<char> buf(c.uiSize + 8, '#');
        pfnVersion(buf.data(), c.uiSize);
        size_t uiLen = std::strlen(c.szExpected);
        EXPECT_EQ(std::string(buf.data(), uiLen), c.szExpected);
        for (size_t i = uiLen; i < c.uiSize; ++i)
            EXPECT_EQ(buf[i], '\0') << "byte " << i;
        for (size_t i = c.uiSize; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], '#') << "written beyond the buffer at " << i;
    }

    char untouched[4] = {'a', 'b', 'c', 'd'};
    // With size 0 not even a terminator may be written.
    pfnVersion(untouched, 0);
    EXPECT_EQ(std::string(untouched, 4), "abcd");
    dlclose(pCore);
}
} // namespace
