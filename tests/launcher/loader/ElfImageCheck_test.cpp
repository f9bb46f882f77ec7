// Tests of the ELF image check: a small hand-made shared object and damaged variants of it,
// real libraries cut at many lengths, and the check over files.
#include "detail/ElfImageCheck.h"

#include "KvrTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
const std::string kFixtures = KVR_FIXTURE_DIR;

// A minimal well-formed image: the header, two program headers (one loadable segment over the
// first 0x200 bytes, one note inside it), 0x200 bytes of content and a table of three sections
// at the end.
struct SImage
{
    Elf64_Ehdr header{};
    Elf64_Phdr segments[2]{};
    // A vector, unlike the segments, so that a case can clear it to make an image without a
    // section table. The zeroed entries are enough for the intact image to pass.
    std::vector<Elf64_Shdr> sections = std::vector<Elf64_Shdr>(3);
    // Counted from the start of the file, so it includes the headers: 64 + 2 * 56 = 176 bytes,
    // which ends below the note at 0x100. The section table starts here, and three entries of 64
    // bytes bring the whole image to 512 + 192 = 704 bytes.
    size_t uiContent = 0x200;

    SImage()
    {
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_DYN;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_phoff = sizeof(Elf64_Ehdr);
        header.e_phentsize = sizeof(Elf64_Phdr);
        header.e_phnum = 2;
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 3;
        header.e_shoff = uiContent;
        segments[0].p_type = PT_LOAD;
        segments[0].p_offset = 0;
        segments[0].p_filesz = uiContent;
        segments[1].p_type = PT_NOTE;
        segments[1].p_offset = 0x100;
        segments[1].p_filesz = 0x20;
    }

    // Lays the parts out at fixed places, so a damaged offset or count changes only what the
    // header claims and not where the data lies.
    std::vector<unsigned char> Bytes() const
    {
        std::vector<unsigned char> bytes(uiContent + sections.size() * sizeof(Elf64_Shdr), 0);
        std::memcpy(bytes.data(), &header, sizeof header);
        // Where the intact header says they are, whatever a damaged one says.
        std::memcpy(bytes.data() + sizeof header, segments, sizeof segments);
        std::memcpy(bytes.data() + uiContent, sections.data(), sections.size() * sizeof(Elf64_Shdr));
        return bytes;
    }
};

std::vector<unsigned char> ReadFile(const std::string& strPath)
{
    std::string strBytes = KvrTest::ReadTextFile(strPath);
    return std::vector<unsigned char>(strBytes.begin(), strBytes.end());
}

TEST(ElfImageCheck, DamagedHeadersAndTables)
{
    using E = EElfImageProblem;
    struct
    {
        const char* szName;
        // Runs on the structures before they are turned into bytes; uiCutTo then shortens the
        // finished bytes, so a case can use either or both.
        std::function<void(SImage&)> fnDamage;
        size_t uiCutTo; // 0: the whole image
        E eExpected;
    } cases[] = {
        {"intact", [](SImage&) {}, 0, E::None},
        {"no section table (stripped)",
         [](SImage& i)
         {
             // Offset and count are both zero, which is how ELF says there is no section table.
             // The image then ends after its 0x200 bytes of content.
             i.header.e_shoff = 0;
             i.header.e_shnum = 0;
             i.sections.clear();
         },
         0, E::None},
        {"section count in section 0",
         [](SImage& i)
         {
             // ELF's rule for counts too large for e_shnum: the field is 0 while e_shoff is not,
             // and sh_size of section 0 holds the real count. Three matches the table, so the
             // image is intact.
             i.header.e_shnum = 0;
             i.sections[0].sh_size = 3;
         },
         0, E::None},
        {"section count in section 0 too large",
         [](SImage& i)
         {
             i.header.e_shnum = 0;
             // Four entries would need 512 + 4 * 64 = 768 bytes, but the image has 704.
             i.sections[0].sh_size = 4;
         },
         0, E::Truncated},
        {"cut in the section table", [](SImage&) {}, 0x200 + 2 * sizeof(Elf64_Shdr), E::Truncated},
        {"cut one byte short", [](SImage&) {}, 0x200 + 3 * sizeof(Elf64_Shdr) - 1, E::Truncated},
        {"cut inside the loadable segment", [](SImage&) {}, 0x1ff, E::Truncated},
        {"cut in the program headers", [](SImage&) {}, sizeof(Elf64_Ehdr) + 10, E::Truncated},
        {"cut in the header", [](SImage&) {}, 40, E::Truncated},
        {"only the signature", [](SImage&) {}, 4, E::Truncated},
        {"segment past the end", [](SImage& i) { i.segments[1].p_offset = 0x1000; }, 0, E::Truncated},
        {"segment size overflows",
         [](SImage& i)
         {
             // The end of this segment is 16 + (2^64 - 9), which wraps round to 7 in 64 bits and
             // would look well inside the file, so a plain offset + size comparison would accept
             // it. The next case does the same to the program header table, where 2^64 - 17 + 112
             // wraps to 95.
             i.segments[1].p_offset = 0x10;
             i.segments[1].p_filesz = ~0ULL - 8;
         },
         0, E::Truncated},
        {"program header count overflows the table", [](SImage& i) { i.header.e_phoff = ~0ULL - 16; }, 0,
         E::Truncated},
        {"section table past the end", [](SImage& i) { i.header.e_shoff = 0x10000; }, 0, E::Truncated},
        {"wrong signature", [](SImage& i) { i.header.e_ident[3] = 'X'; }, 0, E::NotElf},
        {"32-bit", [](SImage& i) { i.header.e_ident[EI_CLASS] = ELFCLASS32; }, 0, E::WrongClass},
        {"big-endian", [](SImage& i) { i.header.e_ident[EI_DATA] = ELFDATA2MSB; }, 0, E::WrongByteOrder},
        {"unknown version", [](SImage& i) { i.header.e_ident[EI_VERSION] = 2; }, 0, E::DamagedHeader},
        {"an executable", [](SImage& i) { i.header.e_type = ET_EXEC; }, 0, E::NotSharedObject},
        {"an object file", [](SImage& i) { i.header.e_type = ET_REL; }, 0, E::NotSharedObject},
        {"another processor", [](SImage& i) { i.header.e_machine = EM_AARCH64; }, 0, E::WrongMachine},
        {"no program headers", [](SImage& i) { i.header.e_phnum = 0; }, 0, E::DamagedHeader},
        {"odd program header size", [](SImage& i) { i.header.e_phentsize = 40; }, 0, E::DamagedHeader},
        {"no loadable segment", [](SImage& i) { i.segments[0].p_type = PT_NULL; }, 0, E::DamagedHeader},
        {"odd section header size", [](SImage& i) { i.header.e_shentsize = 32; }, 0, E::DamagedHeader},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SImage image;
        c.fnDamage(image);
        std::vector<unsigned char> bytes = image.Bytes();
        if (c.uiCutTo != 0)
            bytes.resize(c.uiCutTo);
        // The expected machine is fixed to the one the image was built with, not the host's, so
        // the cases give the same results on every processor.
        EXPECT_EQ(FindElfImageProblem(bytes.data(), bytes.size(), EM_X86_64), c.eExpected);
    }
}

// The signature is compared as far as the bytes go. A correct beginning such as "\x7f" alone is
// Truncated, but one wrong byte settles it as NotElf, even in an input of a single byte.
TEST(ElfImageCheck, ShortInputsAreJudgedByWhatIsThere)
{
    struct
    {
        const char* pBytes;
        size_t uiSize;
        EElfImageProblem eExpected;
    } cases[] = {
        {"", 0, EElfImageProblem::Truncated},
        {"\x7f", 1, EElfImageProblem::Truncated},
        {"\x7f"
         "EL",
         3, EElfImageProblem::Truncated},
        {"\x7f"
         "ELF\x02\x01\x01",
         7, EElfImageProblem::Truncated},
        {"#!/bin/sh", 9, EElfImageProblem::NotElf},
        {"\x7f"
         "ELX",
         4, EElfImageProblem::NotElf},
        {"x", 1, EElfImageProblem::NotElf},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.pBytes, c.uiSize));
        // Copies exactly uiSize bytes, leaving out the literal's closing NUL, so the check sees
        // only what the case lists.
        std::vector<unsigned char> bytes(c.pBytes, c.pBytes + c.uiSize);
        EXPECT_EQ(FindElfImageProblem(bytes.data(), bytes.size(), EM_X86_64), c.eExpected);
    }
}

// The libraries this build makes pass whole, and no cut of them passes: the loader would map
// pages past the end of the file.
TEST(ElfImageCheck, RealLibrariesWholeAndCut)
{
    for (const char* szLibrary : {"net_compatible.so", "crash_mod.so"})
    {
        SCOPED_TRACE(szLibrary);
        std::vector<unsigned char> bytes = ReadFile(kFixtures + "/" + szLibrary);
        // Makes sure that the fixed cut at 3000 below really shortens the file.
        ASSERT_GT(bytes.size(), 4096u);
        EXPECT_EQ(FindElfImageProblem(bytes.data(), bytes.size(), HostElfMachine()), EElfImageProblem::None);
        // Any machine number other than the file's own must be refused, so the host's number plus
        // one will do.
        EXPECT_EQ(FindElfImageProblem(bytes.data(), bytes.size(), HostElfMachine() + 1),
                  EElfImageProblem::WrongMachine);
        // The small cuts lie around the edges of the format: inside the 4-byte signature, and just
        // before, at and just after the end of the 64-byte header. The last one drops a single
        // byte.
        std::vector<size_t> cuts = {0, 3, 63, 64, 65, 3000, bytes.size() / 2, bytes.size() - 1};
        // Spreads at most 97 more cuts over the file whatever its size; a file of 16000 bytes gets
        // a step of 16000 / 97 + 1 = 165. The + 1 keeps the step from being zero.
        for (size_t uiCut = 101; uiCut < bytes.size(); uiCut += bytes.size() / 97 + 1)
            cuts.push_back(uiCut);
        for (size_t uiCut : cuts)
        {
            // The buffer stays whole and only the size passed in shrinks, so the check has to go
            // by that size.
            EXPECT_EQ(FindElfImageProblem(bytes.data(), uiCut, HostElfMachine()), EElfImageProblem::Truncated)
                << "cut to " << uiCut << " of " << bytes.size() << " bytes";
        }
    }
}

TEST(ElfImageCheck, Files)
{
    KvrTest::CTempDir dir;
    std::vector<unsigned char> library = ReadFile(kFixtures + "/net_compatible.so");
    KvrTest::WriteTextFile(dir / "whole.so", std::string(library.begin(), library.end()));
    // Needs a library of at least 3000 bytes, or the end of the range would lie past the vector's
    // end.
    KvrTest::WriteTextFile(dir / "cut.so", std::string(library.begin(), library.begin() + 3000));
    KvrTest::WriteTextFile(dir / "empty.so", "");
    // A linker script, which is plain text even though its name ends in .so; the check must go by
    // content and call it NotElf.
    KvrTest::WriteTextFile(dir / "script.so", "INPUT(libc.so.6)\n");
    std::filesystem::create_directory(dir / "folder.so");
    struct
    {
        const char* szName;
        EElfImageProblem eExpected;
    } cases[] = {
        {"whole.so", EElfImageProblem::None},
        {"cut.so", EElfImageProblem::Truncated},
        {"empty.so", EElfImageProblem::Truncated},
        {"script.so", EElfImageProblem::NotElf},
        // Left to the loader, which tells why it cannot open them.
        {"missing.so", EElfImageProblem::None},
        {"folder.so", EElfImageProblem::None},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // None here means only that the check has no objection, not that the file can be loaded: a
        // missing file and a folder give it too.
        EXPECT_EQ(FindElfFileProblem((dir / c.szName).c_str(), HostElfMachine()), c.eExpected);
    }
    EXPECT_STREQ(DescribeElfImageProblem(EElfImageProblem::Truncated), "file is truncated");
}
} // namespace
