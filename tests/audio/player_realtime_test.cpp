// Real time on SDL's dummy driver: the real clock, the real device thread.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/audio/player_fixture.h"

namespace {

// SDL's dummy driver on the real clock, and `seconds` of 8 kHz 16-bit stereo in the source.
WAVEFORMATEX InRealTime(Source& source, DWORD seconds) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    dsound::UseSdlDevice();
    winmm::UseRealClock();
    const WAVEFORMATEX f = PcmFormat(2, 8000, 16);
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
        UINT timer = timeSetEvent(3, 1, tick, reinterpret_cast<DWORD_PTR>(&ticker),
                                  TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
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

// Set-up failures on SDL's disk driver at the primary format step name their real cause on the
// line after the step's text: an output that cannot be opened at all, or a channel count SDL
// cannot take.
TEST(PlayerRealTime, SdlSetUpFailuresNameTheirCause) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    dsound::UseSdlDevice();
    winmm::UseRealClock();
    const std::string writable = testing::TempDir() + "brevitone-disk-output.raw";
    struct Case {
        const char* file;
        WAVEFORMATEX format;
        const char* text;
        const char* why;
    } cases[] = {
        {"/proc/brevitone-unwritable", PcmFormat(2, 44100, 16), "Set Primary Format Failed!",
         "the output could not be opened: "},
        {writable.c_str(), PcmFormat(9, 44100, 16), "Set Primary Format Failed!",
         "the output takes at most 8 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("SDL_DISKAUDIOFILE", c.file, 1);
        std::vector<std::string> lines;
        std::mutex mutex;
        auto previous = kernel::SetDebugOutputSink([&](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
        {
            MyDirectSound player;
            player.SetFormat(c.format);
            EXPECT_FALSE(player.IsSetUp());
            const std::string failure = kernel::ToUtf8(player.GetLastFailure());
            EXPECT_EQ(failure.rfind(std::string(c.text) + "\n", 0), 0u) << failure;
        }
        kernel::SetDebugOutputSink(previous);
        ASSERT_EQ(lines.size(), 2u) << "the text, then why";
        EXPECT_EQ(lines[0], c.text);
        EXPECT_EQ(lines[1].rfind(c.why, 0), 0u) << lines[1];
    }
    std::remove(writable.c_str());
    unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_EQ(dsound::Live().devices, 0u);
}
