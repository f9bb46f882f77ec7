// ElfImageCheck: header, program headers and section table checked against the file size.
#include "ElfImageCheck.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Provided by the linker: the ELF header of the object this code is linked into.
extern "C" const Elf64_Ehdr __ehdr_start; // NOLINT(bugprone-reserved-identifier)

namespace
{
constexpr unsigned char kHostByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Whether [ullOffset, ullOffset + ullCount * ullEntrySize) lies inside a file of ullSize
// bytes, without overflowing on hostile values.
bool TableFits(uint64_t ullOffset, uint64_t ullCount, uint64_t ullEntrySize, uint64_t ullSize)
{
    if (ullOffset > ullSize)
        return false;
    uint64_t ullRoom = ullSize - ullOffset;
    return ullEntrySize == 0 || ullCount <= ullRoom / ullEntrySize;
}

EElfImageProblem CheckIdentification(const unsigned char* pImage, size_t uiSize)
{
    // Judge what is there: a few bytes of a cut-off ELF file are still an ELF file.
    if (uiSize == 0)
        return EElfImageProblem::Truncated;
    size_t uiMagic = uiSize < SELFMAG ? uiSize : SELFMAG;
    if (std::memcmp(pImage, ELFMAG, uiMagic) != 0)
        return EElfImageProblem::NotElf;
    if (uiSize < EI_NIDENT)
        return EElfImageProblem::Truncated;
    if (pImage[EI_CLASS] != ELFCLASS64)
        return EElfImageProblem::WrongClass;
    if (pImage[EI_DATA] != kHostByteOrder)
        return EElfImageProblem::WrongByteOrder;
    if (pImage[EI_VERSION] != EV_CURRENT)
        return EElfImageProblem::DamagedHeader;
    return EElfImageProblem::None;
}

EElfImageProblem CheckProgramHeaders(const unsigned char* pImage, size_t uiSize, const Elf64_Ehdr& header)
{
    // PN_XNUM (extended numbering) is for core files, never for a library.
    if (header.e_phnum == 0 || header.e_phnum == PN_XNUM || header.e_phentsize != sizeof(Elf64_Phdr))
        return EElfImageProblem::DamagedHeader;
    if (!TableFits(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), uiSize))
        return EElfImageProblem::Truncated;
    bool bLoadable = false;
    for (unsigned i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment;
        std::memcpy(&segment, pImage + header.e_phoff + i * sizeof(Elf64_Phdr), sizeof segment);
        // Every byte the loader maps or reads from the file must be there.
        if (segment.p_filesz != 0 && !TableFits(segment.p_offset, 1, segment.p_filesz, uiSize))
            return EElfImageProblem::Truncated;
        bLoadable = bLoadable || segment.p_type == PT_LOAD;
    }
    return bLoadable ? EElfImageProblem::None : EElfImageProblem::DamagedHeader;
}

EElfImageProblem CheckSectionTable(const unsigned char* pImage, size_t uiSize, const Elf64_Ehdr& header)
{
    // A fully stripped library may have no section table at all.
    if (header.e_shoff == 0 && header.e_shnum == 0)
        return EElfImageProblem::None;
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        return EElfImageProblem::DamagedHeader;
    uint64_t ullCount = header.e_shnum;
    if (ullCount == 0)
    {
        // More sections than the header's field holds: the count is in section 0's size.
        if (!TableFits(header.e_shoff, 1, sizeof(Elf64_Shdr), uiSize))
            return EElfImageProblem::Truncated;
        Elf64_Shdr first;
        std::memcpy(&first, pImage + header.e_shoff, sizeof first);
        ullCount = first.sh_size;
    }
    return TableFits(header.e_shoff, ullCount, sizeof(Elf64_Shdr), uiSize) ? EElfImageProblem::None
                                                                           : EElfImageProblem::Truncated;
}
} // namespace

EElfImageProblem FindElfImageProblem(const unsigned char* pImage, size_t uiSize, uint16_t usMachine)
{
    if (EElfImageProblem eProblem = CheckIdentification(pImage, uiSize); eProblem != EElfImageProblem::None)
        return eProblem;
    if (uiSize < sizeof(Elf64_Ehdr))
        return EElfImageProblem::Truncated;
    Elf64_Ehdr header;
    std::memcpy(&header, pImage, sizeof header);
    if (header.e_type != ET_DYN)
        return EElfImageProblem::NotSharedObject;
    if (header.e_machine != usMachine)
        return EElfImageProblem::WrongMachine;
    if (header.e_ehsize < sizeof(Elf64_Ehdr))
        return EElfImageProblem::DamagedHeader;
    if (EElfImageProblem eProblem = CheckProgramHeaders(pImage, uiSize, header);
        eProblem != EElfImageProblem::None)
        return eProblem;
    return CheckSectionTable(pImage, uiSize, header);
}

EElfImageProblem FindElfFileProblem(const char* szPath, uint16_t usMachine)
{
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return EElfImageProblem::None;
    EElfImageProblem eProblem = EElfImageProblem::None;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        size_t uiSize = size_t(st.st_size);
        if (uiSize == 0)
            eProblem = EElfImageProblem::Truncated;
        else if (void* pMap = mmap(nullptr, uiSize, PROT_READ, MAP_PRIVATE, fd, 0); pMap != MAP_FAILED)
        {
            // Only the header and the program headers are read, a page or two of the mapping.
            eProblem = FindElfImageProblem(static_cast<const unsigned char*>(pMap), uiSize, usMachine);
            munmap(pMap, uiSize);
        }
    }
    close(fd);
    return eProblem;
}

uint16_t HostElfMachine()
{
    return __ehdr_start.e_machine;
}

const char* DescribeElfImageProblem(EElfImageProblem eProblem)
{
    switch (eProblem)
    {
    case EElfImageProblem::None:
        return "";
    case EElfImageProblem::NotElf:
        return "not an ELF file";
    case EElfImageProblem::Truncated:
        return "file is truncated";
    case EElfImageProblem::WrongClass:
        return "not a 64-bit ELF file";
    case EElfImageProblem::WrongByteOrder:
        return "ELF file of the other byte order";
    case EElfImageProblem::NotSharedObject:
        return "not a shared object";
    case EElfImageProblem::WrongMachine:
        return "ELF file built for another processor";
    case EElfImageProblem::DamagedHeader:
        return "damaged ELF header";
    }
    return "";
}
