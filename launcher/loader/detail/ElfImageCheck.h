// ElfImageCheck: whether a file is a complete ELF shared object this process could load.
//
// The dynamic loader maps a library's segments straight from the file and trusts the header's
// offsets. A file cut short (an interrupted upload or copy) still opens, but the first touch of
// a page past its end raises SIGBUS inside the loader, which ends the process with no message.
// Checking the header, the program headers and the section table against the file size first
// turns that into an ordinary load failure with a reason.
#pragma once

#include <cstddef>
#include <cstdint>

enum class EElfImageProblem
{
    None,            // a complete 64-bit shared object for the wanted machine
    NotElf,          // no ELF signature
    Truncated,       // a header, table or segment reaches past the end of the file
    WrongClass,      // not a 64-bit ELF file
    WrongByteOrder,  // the other byte order than this machine's
    NotSharedObject, // an executable, object file or core file
    WrongMachine,    // built for another processor
    DamagedHeader    // sizes or counts no linker writes (no loadable segment, odd entry sizes)
};

// The problem with the ELF image in pImage[0, uiSize) (the whole file), or None. The first
// problem found is reported, in the order of the list above from the signature on; an image
// whose bytes so far agree with the ELF signature but end before the header is Truncated:
//   FindElfImageProblem("", 0, EM_X86_64)          == Truncated
//   FindElfImageProblem("\x7f" "EL", 3, EM_X86_64)  == Truncated
//   FindElfImageProblem("#!/bin/sh", 9, EM_X86_64)  == NotElf
EElfImageProblem FindElfImageProblem(const unsigned char* pImage, size_t uiSize, uint16_t usMachine);

// The same check over a file. Files that cannot be opened or read, and anything but a regular
// file, give None: the loader itself then reports why it cannot use them.
EElfImageProblem FindElfFileProblem(const char* szPath, uint16_t usMachine);

// The ELF machine number of the running code (the header of the object this is linked into).
uint16_t HostElfMachine();

// Short lower-case text for a load failure message: "file is truncated", "not an ELF file", ...
// None gives an empty text.
const char* DescribeElfImageProblem(EElfImageProblem eProblem);
