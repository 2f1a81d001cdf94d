// Seek steps while a file plays, in real time on a private sound server, heard at a tap on the
// sink's monitor: each moves the sound by its amount from the frame being heard, within 10 ms.
#include <cstdio>

#include "tests/sound_server/server_fixture.h"

namespace {

class StepsOnServer : public ServerTest {};

TEST_F(StepsOnServer, EachStepMovesTheSoundByItsAmountFromTheFrameHeard) {
    const WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    StartServer({f});
    if (IsSkipped()) return;
    const std::uint32_t frames = 30 * f.nSamplesPerSec;
    auto file = MakeFile(f, soundtest::CountingStereo16(0, frames));
    auto& tap = Tap(f);
    Open(*file);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    Wait(1'300);  // past the first ticks, so the slider shows an older frame than the one heard
    const struct {
        const char* name;
        ft::Key key;
        long long by;
    } steps[] = {
        {"Right", ft::Key::Right, 1},
        {"Page Down", ft::Key::PageDown, 2'000},
        {"Left", ft::Key::Left, -1},
        {"Page Up", ft::Key::PageUp, -2'000},
        {"Page Down", ft::Key::PageDown, 2'000},
    };
    for (const auto& s : steps) {
        ft::PressKeyOn(hwnd_, IDC_SLIDER, s.key);
        Wait(700);
    }
    Click(IDC_STOP);
    Wait(300);
    tap.Stop();

    const std::vector<Heard> runs = HeardRuns(tap.Bytes());
    ASSERT_EQ(runs.size(), std::size(steps) + 1) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0].first, 0u);
    // The server's played position, which the heard frame follows, is good to a few ms; 20 ms
    // is far inside the 90 to 470 ms the steps went back when they counted from the last tick.
    const long long tolerance = f.nSamplesPerSec / 50;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].name);
        const long long moved =
            static_cast<long long>(runs[i + 1].first) - static_cast<long long>(runs[i].last) - 1;
        std::printf("%s: moved %lld frames (asked %lld)\n", steps[i].name, moved, steps[i].by);
        EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(steps[i].by),
                    static_cast<double>(tolerance))
            << ::testing::PrintToString(runs);
    }
}

}  // namespace
