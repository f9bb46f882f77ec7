// Digest throughput of the library against OpenSSL's EVP digests on the same 64 MiB buffer in
// the same run; prints the ratio (ours / OpenSSL) for each algorithm at the end.
#include "ZodavaRidi.Hash.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#if KVR_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

using namespace ZodavaRidi;

namespace
{
// The buffer is built on the first call and shared by every benchmark after that, so both sides
// hash identical bytes; the fixed seed repeats them from run to run.
const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buffer = []
    {
        std::vector<uint8_t> bytes(size_t(64) << 20);
        std::mt19937_64 rng(42);
        // The size, 67,108,864 bytes, is a multiple of 8, so the inner loop's last write at i + 7
        // stays inside the vector. A size that is not would write past the end.
        for (size_t i = 0; i < bytes.size(); i += 8)
        {
            uint64_t v = rng();
            for (int j = 0; j < 8; ++j)
                bytes[i + size_t(j)] = uint8_t(v >> (8 * j));
        }
        return bytes;
    }();
    return buffer;
}

void Ours(benchmark::State& state, EHashFunction type)
{
    // Fetched before the timed loop, so the one-time fill is not measured.
    const auto& buffer = Buffer();
    for (auto _ : state)
    {
        // 64 bytes hold the longest digest here, SHA-512's; the others fill only the front.
        uint8_t digest[64];
        switch (type)
        {
        case HASH_MD5:
            Md5(buffer.data(), uint32_t(buffer.size()), digest);
            break;
        case HASH_SHA1:
            Sha1(buffer.data(), buffer.size(), digest);
            break;
        case HASH_SHA256:
            Sha256(buffer.data(), uint32_t(buffer.size()), digest);
            break;
        case HASH_SHA512:
            Sha512(buffer.data(), uint32_t(buffer.size()), digest);
            break;
        default:
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    // This call creates the bytes_per_second counter that CRatioReporter looks up.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

#if KVR_HAVE_OPENSSL
void OpenSsl(benchmark::State& state, const EVP_MD* pMd)
{
    const auto& buffer = Buffer();
    for (auto _ : state)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int uiSize = 0;
        // One-shot digest: the context is set up and released within each call, a cost that
        // vanishes over 64 MiB.
        EVP_Digest(buffer.data(), buffer.size(), digest, &uiSize, pMd, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
#endif

// Collects bytes per second by benchmark name so main can print the ratios.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            auto it = run.counters.find("bytes_per_second");
            // Aggregates such as mean or median are skipped. With repetitions each run overwrites
            // the one before, so the last one counts.
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
            {
                std::string strName = run.benchmark_name();
                // MinTime adds a suffix to the name: "Ours/SHA256/min_time:1.000" is cut to
                // "Ours/SHA256", the key main looks up. Without a suffix, find gives npos and the
                // whole name stays.
                strName = strName.substr(0, strName.find("/min_time"));
                m_Rates[strName] = it->second;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> m_Rates;
};
} // namespace

int main(int argc, char** argv)
{
    const std::pair<const char*, EHashFunction> algorithms[] = {
        {"SHA256", HASH_SHA256}, {"SHA1", HASH_SHA1}, {"SHA512", HASH_SHA512}, {"MD5", HASH_MD5}};
    for (const auto& [szName, type] : algorithms)
    {
        benchmark::RegisterBenchmark((std::string("Ours/") + szName).c_str(), Ours, type)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
#if KVR_HAVE_OPENSSL
        // MD5 is the fall-through, so a new entry in algorithms needs its own branch here as well
        // as a case in Ours.
        const EVP_MD* pMd = type == HASH_SHA256   ? EVP_sha256()
                            : type == HASH_SHA1   ? EVP_sha1()
                            : type == HASH_SHA512 ? EVP_sha512()
                                                  : EVP_md5();
        benchmark::RegisterBenchmark((std::string("OpenSSL/") + szName).c_str(), OpenSsl, pMd)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
#endif
    }
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [szName, type] : algorithms)
    {
        (void)type;
        auto ours = reporter.m_Rates.find(std::string("Ours/") + szName);
        auto theirs = reporter.m_Rates.find(std::string("OpenSSL/") + szName);
        // An algorithm is left out when either side did not run, through a command-line filter or
        // a build without OpenSSL.
        if (ours == reporter.m_Rates.end() || theirs == reporter.m_Rates.end() || theirs->second <= 0)
            continue;
        // These are rates, not times, so above 1 means the library is faster: 500 against 400 MB/s
        // prints 1.25.
        std::printf("%-7s ours %7.1f MB/s  OpenSSL %7.1f MB/s  ratio %.2f\n", szName, ours->second / 1e6,
                    theirs->second / 1e6, ours->second / theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
