// The player's refill and the device callback, each beside a memcpy of the same bytes timed in
// the same run, with the heap allocations made on the measured path.
//
// Each row carries: ratio (its time over the memcpy's), limit (the ratio it must stay under),
// memcpy_us (the baseline), allocs (allocations per call, must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/MyDirectSound.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/kernel/events.h"
#include "platform/winmm/testing/timers_testing.h"
#include "tests/support/held_device.h"
#include "tests/support/riff_builder.h"

// Every allocation of this process goes through operator new or malloc; both are counted while
// `counting` is set on the benchmark's own thread (the timer thread and others are not counted).
namespace {
thread_local bool counting = false;
std::atomic<std::size_t> allocations{0};
void Note() {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
extern "C" void* malloc(std::size_t n) {
    Note();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    Note();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    Note();
    return __libc_realloc(p, n);
}
void* operator new(std::size_t n) {
    Note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    Note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

// The player's notification events, for the refill's benchmark to signal.
class MyDirectSoundTestPeer {
  public:
    static HANDLE Notify(MyDirectSound& player, int i) { return player.m_hNotify[i]; }
};

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::Captured;
using testsupport::HeldBackend;

// The client: copies the next second from a one-second source (as hot in the cache as the
// baseline's), wrapping, and delivers `share` of what
// is asked (1: all of it; less: the end of the data, the rest is padded with silence).
struct Source {
    std::vector<BYTE> data;
    std::size_t next = 0;
    DWORD blockAlign = 1;
    double share = 1.0;
    std::size_t calls = 0;

    static LONG Supply(BYTE* dest, DWORD wanted, DWORD* delivered, void* user) {
        auto* s = static_cast<Source*>(user);
        ++s->calls;
        const DWORD frames = static_cast<DWORD>(wanted * s->share);
        const std::size_t bytes = std::size_t{frames} * s->blockAlign;
        if (s->next + bytes > s->data.size()) s->next = 0;
        std::memcpy(dest, s->data.data() + s->next, bytes);
        s->next += bytes;
        *delivered = frames;
        return 0;
    }
};

// A set-up, playing player on the held device and the manual clock (its timer never fires).
struct Rig {
    std::shared_ptr<Captured> captured = std::make_shared<Captured>();
    Source source;
    std::unique_ptr<MyDirectSound> player;

    Rig(const WAVEFORMATEX& f, double share) {
        winmm::UseManualClock();
        dsound::SetBackend(std::make_shared<HeldBackend>(captured));
        source.blockAlign = f.nBlockAlign;
        source.share = share;
        source.data.resize(f.nAvgBytesPerSec);
        for (std::size_t i = 0; i < source.data.size(); ++i)
            source.data[i] = static_cast<BYTE>(i * 13 + 7);
        player = std::make_unique<MyDirectSound>();
        player->SetFormat(f);
        player->SetCallback(&Source::Supply, &source);
        player->Play();
    }
    ~Rig() {
        player.reset();
        dsound::SetBackend(nullptr);
        winmm::UseRealClock();
    }
};

// Page-aligned bytes: glibc's memcpy on some cores slows down badly when source and destination
// sit a few bytes apart within a page, and the baseline is meant to be the machine's best.
struct PageBlock {
    explicit PageBlock(std::size_t n, BYTE fill)
        : bytes(static_cast<BYTE*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
        std::memset(bytes, fill, n);
    }
    ~PageBlock() { std::free(bytes); }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    BYTE* bytes;
};

// Mean time of one memcpy of `bytes` between two buffers touched beforehand, over `times` calls.
double MemcpySeconds(std::size_t bytes, benchmark::IterationCount times) {
    PageBlock from(bytes, 1);
    PageBlock to(bytes, 2);
    std::memcpy(to.bytes, from.bytes, bytes);
    const auto start = Clock::now();
    for (benchmark::IterationCount i = 0; i < times; ++i) {
        std::memcpy(to.bytes, from.bytes, bytes);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(to.bytes);
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(times);
}

void Report(benchmark::State& state, double seconds, std::size_t bytes, double limit,
            std::size_t allocs) {
    const auto n = state.iterations();
    const double baseline = MemcpySeconds(bytes, n);
    state.counters["memcpy_us"] = baseline * 1e6;
    state.counters["ratio"] = seconds / baseline;
    state.counters["limit"] = limit;
    state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(n);
    state.SetBytesProcessed(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(bytes));
}

// One RefillHalf of one second: supplier, silence for what it did not deliver, lock, copy,
// unlock. The notification events are the player's own, signalled in turn so that both halves
// are refilled.
void BM_RefillHalf(benchmark::State& state, WAVEFORMATEX f, double share) {
    Rig rig(f, share);
    HANDLE notify[2] = {MyDirectSoundTestPeer::Notify(*rig.player, 0),
                        MyDirectSoundTestPeer::Notify(*rig.player, 1)};
    allocations = 0;
    const std::size_t callsBefore = rig.source.calls;
    double seconds = 0;
    int half = 0;
    for (auto _ : state) {
        SetEvent(notify[half]);
        half ^= 1;
        counting = true;
        const auto start = Clock::now();
        rig.player->RefillHalf();
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        counting = false;
        state.SetIterationTime(t);
        seconds += t;
    }
    if (rig.source.calls - callsBefore != static_cast<std::size_t>(state.iterations()))
        return state.SkipWithError("a refill did not reach the supplier");
    Report(state, seconds / static_cast<double>(state.iterations()), f.nAvgBytesPerSec, 5.0,
           allocations.load());
}

// What SDL's callback runs for one device period (about 20 ms, a power of two in frames, as the
// SDL output asks for): the stand-in's render into SDL's stream, the cursor moving round the
// player's looping buffer and the notifications it passes set.
DWORD PeriodFrames(DWORD rate) {
    DWORD n = 256;
    while (n < 8192 && n < rate / 50) n *= 2;
    return n;
}

void BM_DeviceCallback(benchmark::State& state, WAVEFORMATEX f) {
    Rig rig(f, 1.0);
    // 24-bit samples reach SDL widened to 32 bits, after the render, in SDL's stream.
    const bool widen = f.wBitsPerSample == 24;
    const DWORD streamFrameBytes = widen ? f.nChannels * 4u : f.nBlockAlign;
    const DWORD frames = PeriodFrames(f.nSamplesPerSec);
    const std::size_t bytes = std::size_t{frames} * streamFrameBytes;
    std::vector<BYTE> stream(bytes, 0);
    const dsound::RenderProc& render = rig.captured->render;
    // The first period is the start of the prefilled second: the player's buffer plays.
    dsound::detail::RenderSdlPeriod(render, widen, streamFrameBytes, stream.data(), bytes);
    const std::size_t samples = std::size_t{frames} * f.nChannels;
    const std::size_t sampleBytes = f.wBitsPerSample / 8u;
    for (std::size_t i = 0; i < samples; ++i) {
        const BYTE* played = stream.data() + i * (widen ? 4 : sampleBytes) + (widen ? 1 : 0);
        if (std::memcmp(played, rig.source.data.data() + i * sampleBytes, sampleBytes) != 0)
            return state.SkipWithError("the device does not play the player's buffer");
    }
    allocations = 0;
    // Timed over the whole loop, as the baseline is: a clock read per call would cost as much as
    // a small period's copy.
    counting = true;
    const auto start = Clock::now();
    for (auto _ : state) {
        dsound::detail::RenderSdlPeriod(render, widen, streamFrameBytes, stream.data(), bytes);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    counting = false;
    benchmark::DoNotOptimize(stream.data());
    Report(state, seconds / static_cast<double>(state.iterations()), bytes, 3.0,
           allocations.load());
}

const WAVEFORMATEX kCd = testsupport::PcmFormat(2, 44100, 16);
const WAVEFORMATEX kWide = testsupport::PcmFormat(8, 192000, 32);
const WAVEFORMATEX kStudio = testsupport::PcmFormat(2, 96000, 24);

BENCHMARK_CAPTURE(BM_RefillHalf, 192k_32bit_8ch, kWide, 1.0)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_RefillHalf, 192k_32bit_8ch_end_of_data, kWide, 0.5)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_DeviceCallback, 44k_16bit_2ch, kCd)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeviceCallback, 192k_32bit_8ch, kWide)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DeviceCallback, 96k_24bit_2ch, kStudio)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
