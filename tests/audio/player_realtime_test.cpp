// Real time on SDL's dummy driver: the real clock, the real device thread.
#include <cstdlib>

#include "tests/audio/player_fixture.h"
#include "tests/platform/winmm/timer_fixture.h"

namespace {

TEST(PlayerRealTime, StreamsThroughSdlAndStops) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    dsound::UseSdlDevice();
    winmm::UseRealClock();
    Source source;
    WAVEFORMATEX f = MakeFormat(WAVE_FORMAT_PCM, 2, 8000, 16);
    source.blockAlign = f.nBlockAlign;
    source.data = Pattern(10 * f.nAvgBytesPerSec);
    {
        MyDirectSound player;
        player.SetFormat(f);
        player.SetCallback(&Source::Supply, &source);
        player.Play();
        // The first refill comes once notification 0 has passed: about 0.6 s.
        EXPECT_TRUE(timer_test::eventually([&] { return source.calls() >= 2; }));
        EXPECT_TRUE(timer_test::eventually([&] { return player.GetSamplesPlayed() > 4000; }));
        player.Pause();
        player.Play();
        player.Stop();
        EXPECT_EQ(player.GetSamplesPlayed(), 0u);
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    }
    EXPECT_EQ(dsound::Live().devices, 0u);
    EXPECT_EQ(dsound::Live().outputs, 0u);
}

}  // namespace
