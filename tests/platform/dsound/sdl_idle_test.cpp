// A paused SDL output wakes nothing: no render call until it starts again, and closing it while
// its device thread is held returns.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"

namespace {

struct Renders {
    std::mutex lock;
    std::condition_variable changed;
    unsigned count = 0;

    void Add() {
        {
            std::lock_guard l(lock);
            ++count;
        }
        changed.notify_all();
    }
    unsigned Now() {
        std::lock_guard l(lock);
        return count;
    }
    // Generous watchdog: false only when nothing rendered for ten seconds.
    bool WaitPast(unsigned n) {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::seconds(10), [&] { return count > n; });
    }
};

TEST(SdlIdleOutput, RendersOnlyWhileStarted) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto session = dsound::MakeSdlBackend()->Connect();
    ASSERT_NE(session, nullptr);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};  // 32 ms periods
    Renders renders;
    dsound::Source source;
    source.render = [&](BYTE* dest, DWORD frames) {
        std::memset(dest, 0, std::size_t{frames} * 4);
        renders.Add();
    };
    HRESULT hr = DS_OK;
    auto output = session->Open(f, source, &hr);
    ASSERT_NE(output, nullptr);

    // Created paused: a few periods go by without a render.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(renders.Now(), 0u);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        output->Start();
        ASSERT_TRUE(renders.WaitPast(renders.Now() + 1)) << "a started output renders";
        const unsigned atPause = renders.Now();
        output->Pause();
        // At most three more: one under way, then two periods of silence that flush what is
        // downstream. Settled once eight periods go by without one (watchdog: ten seconds).
        unsigned settled = renders.Now();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (renders.Now() == settled) break;
            settled = renders.Now();
        }
        EXPECT_LE(settled - atPause, 3u);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(renders.Now(), settled) << "a paused output renders nothing";
    }
    output.reset();  // the device thread is held in its callback: closing must release it
    session.reset();
}

}  // namespace
