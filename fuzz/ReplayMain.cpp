// Replays saved fuzz inputs without libFuzzer: every file named on the command line, or every
// file in every folder named there, is passed once to LLVMFuzzerTestOneInput. The regular test
// suite runs each fuzz target this way over its seeds and saved crash inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize);

static int ReplayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

int main(int argc, char** argv)
{
    int iCount = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path))
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            {
                if (entry.is_regular_file())
                    iCount += ReplayFile(entry.path());
            }
        }
        else if (std::filesystem::exists(path))
        {
            iCount += ReplayFile(path);
        }
    }
    std::printf("replayed %d inputs\n", iCount);
    return 0;
}
