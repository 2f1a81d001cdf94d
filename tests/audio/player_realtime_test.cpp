// Real time on SDL's dummy driver: the real clock, the real device thread.
#include <atomic>
#include <cstdlib>
#include <random>

#include "tests/audio/player_fixture.h"

namespace {

// SDL's dummy driver on the real clock, and `seconds` of 8 kHz 16-bit stereo in the source.
WAVEFORMATEX InRealTime(Source& source, DWORD seconds) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    dsound::UseSdlDevice();
    winmm::UseRealClock();
    const WAVEFORMATEX f = MakeFormat(WAVE_FORMAT_PCM, 2, 8000, 16);
    source.blockAlign = f.nBlockAlign;
    source.data = Pattern(seconds * f.nAvgBytesPerSec);
    return f;
}

TEST(PlayerRealTime, StreamsThroughSdlAndStops) {
    Source source;
    const WAVEFORMATEX f = InRealTime(source, 10);
    {
        MyDirectSound player;
        player.SetFormat(f);
        player.SetCallback(&Source::Supply, &source);
        player.Play();
        // The first refill comes once notification 0 has passed: about 0.6 s.
        EXPECT_TRUE(Eventually([&] { return source.calls() >= 2; }));
        EXPECT_TRUE(Eventually([&] { return player.GetSamplesPlayed() > 4000; }));
        player.Pause();
        player.Play();
        player.Stop();
        EXPECT_EQ(player.GetSamplesPlayed(), 0u);
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    }
    EXPECT_EQ(dsound::Live().devices, 0u);
    EXPECT_EQ(dsound::Live().outputs, 0u);
}

// The window thread's Play, Pause and Stop against a timer procedure that reads the played count
// and stops the player, as the dialog's position timer does, during real playback: no deadlock,
// no race (under ThreadSanitizer), and nothing left behind.
TEST(PlayerRealTime, TransportFromTwoThreadsDuringPlayback) {
    Source source;
    const WAVEFORMATEX f = InRealTime(source, 60);
    {
        MyDirectSound player;
        player.SetFormat(f);
        player.SetCallback(&Source::Supply, &source);
        struct Ticker {
            MyDirectSound* player;
            std::atomic<int> ticks{0};
        } ticker{&player};
        auto tick = [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
            auto* t = reinterpret_cast<Ticker*>(user);
            t->player->GetSamplesPlayed();
            if (++t->ticks % 7 == 0) t->player->Stop();
        };
        UINT timer = timeSetEvent(3, 1, tick, reinterpret_cast<DWORD_PTR>(&ticker), TIME_PERIODIC);
        ASSERT_NE(timer, 0u);
        std::mt19937 random(42);
        for (int i = 0; i < 400; ++i) {
            switch (random() % 4) {
                case 0:
                case 1:
                    player.Play();
                    break;
                case 2:
                    player.Pause();
                    break;
                default:
                    player.Stop();
                    break;
            }
            if (i % 50 == 0) player.RefillHalf();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(Eventually([&] { return ticker.ticks.load() > 20; }));
        timeKillEvent(timer);
        player.Stop();
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    }
    EXPECT_EQ(dsound::Live().devices, 0u);
    EXPECT_EQ(dsound::Live().outputs, 0u);
}

}  // namespace
