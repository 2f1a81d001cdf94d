// The WAV reader: one-second Reads beside read(2) of the same bytes straight into the
// destination, and SeekToSample on a file with 1,000 small chunks before its samples, at
// several positions. Files are written to the temporary directory and read once first, so
// they are in the page cache.
//
// Read rows: ratio (Read time over read(2) time, both timed in the same iteration), limit
// (the ratio it must stay under), read2_us (the baseline). Seek rows: us (one call), limit_us.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "wave/WaveReader.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 8;

void warm(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Args: channels, rate, bits.
void BM_ReadOneSecond(benchmark::State& state) {
    const WAVEFORMATEX f =
        PcmFormat(static_cast<WORD>(state.range(0)), static_cast<DWORD>(state.range(1)),
                  static_cast<WORD>(state.range(2)));
    const DWORD second = f.nAvgBytesPerSec;
    TempFile file(MakeWav(f, Pattern(std::size_t{second} * kSeconds)));
    warm(file.Utf8Path());

    WaveReader reader;
    if (reader.Open(file.Path().c_str()) != S_OK) {
        state.SkipWithError("Open failed");
        return;
    }
    // Where the reader found the samples, for read(2) of the very same bytes.
    const std::size_t dataOffset = std::size_t{12} + 8 + 16 + 8;
    int fd = open(file.Utf8Path().c_str(), O_RDONLY);
    // Each its own destination and its own second of the file, taking turns to go first, so
    // neither finds the bytes the other just brought into the cache.
    std::vector<BYTE> destination(second), direct(second);
    benchmark::DoNotOptimize(destination.data());
    benchmark::DoNotOptimize(direct.data());

    double readTotal = 0, read2Total = 0;
    int at = 0;
    bool readFirst = true;
    for (auto _ : state) {
        if (at == kSeconds) {
            reader.Rewind();
            at = 0;
        }
        const off_t other =
            static_cast<off_t>(dataOffset + std::size_t{second} * ((at + kSeconds / 2) % kSeconds));
        DWORD got = 0;
        ssize_t n = 0;
        Clock::duration readTime{}, read2Time{};
        for (int turn = 0; turn < 2; ++turn) {
            auto t0 = Clock::now();
            if ((turn == 0) == readFirst) {
                reader.Read(destination.data(), second, &got);
                readTime = Clock::now() - t0;
            } else {
                n = pread(fd, direct.data(), second, other);
                read2Time = Clock::now() - t0;
            }
        }
        benchmark::ClobberMemory();
        if (got != second || n != static_cast<ssize_t>(second)) {
            state.SkipWithError("short read");
            break;
        }
        ++at;
        readFirst = !readFirst;
        readTotal += seconds(readTime);
        read2Total += seconds(read2Time);
        state.SetIterationTime(seconds(readTime));
    }
    close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * second);
    state.counters["read2_us"] = benchmark::Counter(read2Total * 1e6 / state.iterations());
    state.counters["ratio"] = read2Total > 0 ? readTotal / read2Total : 0;
    state.counters["limit"] = 1.5;
}
BENCHMARK(BM_ReadOneSecond)
    ->ArgNames({"ch", "rate", "bits"})
    ->Args({2, 44100, 16})
    ->Args({8, 192000, 32})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Arg: the position sought, in percent of the frames.
void BM_SeekPastSmallChunks(benchmark::State& state) {
    static const std::unique_ptr<TempFile> file = [] {
        Riff riff;
        for (int i = 0; i < 1000; ++i) riff.Add(i % 2 ? "JUNK" : "LIST", Pattern(1 + i % 7));
        riff.Add("fmt ", FmtBody(PcmFormat(2, 44100, 16)))
            .Add("data", Pattern(std::size_t{44100} * 4 * 60));
        auto f = std::make_unique<TempFile>(riff.Build());
        warm(f->Utf8Path());
        return f;
    }();
    WaveReader reader;
    if (reader.Open(file->Path().c_str()) != S_OK) {
        state.SkipWithError("Open failed");
        return;
    }
    const DWORD frames = reader.GetDataSize() / reader.GetFormat()->nBlockAlign;
    const DWORD target = static_cast<DWORD>(std::uint64_t{frames} * state.range(0) / 100);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.SeekToSample(target));
    }
    state.counters["limit_us"] = 100;
}
BENCHMARK(BM_SeekPastSmallChunks)
    ->ArgName("percent")
    ->Arg(0)
    ->Arg(25)
    ->Arg(50)
    ->Arg(75)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
