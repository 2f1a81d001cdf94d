// Seek steps while a file plays, in real time, heard at a tap on a private sound server's sink
// monitor and in the file SDL's disk driver writes: each moves the sound by its amount from the
// frame being heard.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/sound_server/server_fixture.h"

namespace {

class StepsOnServer : public ServerTest {};

struct Step {
    const char* name;
    ft::Key key;
    long long by;
};
const Step kSteps[] = {
    {"Right", ft::Key::Right, 1},
    {"Page Down", ft::Key::PageDown, 2'000},
    {"Left", ft::Key::Left, -1},
    {"Page Up", ft::Key::PageUp, -2'000},
    {"Page Down", ft::Key::PageDown, 2'000},
};

// The output heard `runs`: the file from its start, then one jump per step, each by the step's
// amount within `tolerance` frames.
void ExpectEachStepMoved(const std::vector<Heard>& runs, long long tolerance) {
    ASSERT_EQ(runs.size(), std::size(kSteps) + 1) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0].first, 0u);
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        SCOPED_TRACE(kSteps[i].name);
        const long long moved =
            static_cast<long long>(runs[i + 1].first) - static_cast<long long>(runs[i].last) - 1;
        std::printf("%s: moved %lld frames (asked %lld)\n", kSteps[i].name, moved, kSteps[i].by);
        EXPECT_NEAR(static_cast<double>(moved), static_cast<double>(kSteps[i].by),
                    static_cast<double>(tolerance))
            << ::testing::PrintToString(runs);
    }
}

TEST_P(StepsOnServer, EachStepMovesTheSoundByItsAmountFromTheFrameHeard) {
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
    for (const Step& s : kSteps) {
        ft::PressKeyOn(hwnd_, IDC_SLIDER, s.key);
        Wait(700);
    }
    Click(IDC_STOP);
    Wait(300);
    tap.Stop();

    // The server's played position, which the heard frame follows, is good to a few ms; 20 ms
    // is far inside the 90 to 470 ms the steps went back when they counted from the last tick.
    // PipeWire plays and flushes in whole quanta of its graph (1024 frames here) on top.
    ExpectEachStepMoved(HeardRuns(tap.Bytes()), f.nSamplesPerSec / 50 + (OnPipeWire() ? 1024 : 0));
}

// SDL's disk driver writes what it renders to a file, paced in real time like a device.
PULSEAUDIO_TEST_SUITE(StepsOnServer);

TEST(StepsOnSdlDisk, EachStepMovesTheSoundByItsAmountFromTheFrameHeard) {
    const WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("brevitone-steps-" + std::to_string(getpid()) + ".raw"))
                                .string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    dsound::UseSdlDevice();
    ft::EnsureApplication();
    auto wait = [](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ft::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    {
        testsupport::TempFile file(
            testsupport::MakeWav(f, soundtest::CountingStereo16(0, 30 * f.nSamplesPerSec)));
        PlayerDialog dialog;
        ASSERT_TRUE(ft::StartDialog(dialog));
        const HWND h = dialog.GetSafeHwnd();
        ft::QueueFileDialogAnswer(file.Path());
        ft::ClickButton(h, IDC_OPEN);
        ft::ClickButton(h, IDC_PLAY);
        ASSERT_TRUE(dialog.m_pSound != nullptr && dialog.m_pSound->IsPlaying());
        wait(1'300);
        for (const Step& s : kSteps) {
            ft::PressKeyOn(h, IDC_SLIDER, s.key);
            wait(700);
        }
        ft::ClickButton(h, IDOK);
        ft::ProcessEvents();
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_AUDIODRIVER");
    std::ifstream in(out, std::ios::binary);
    const soundtest::Bytes written((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    // The disk driver's position is what it has written (measured: to the frame); a period it
    // renders between the restart's reading of it and the Stop is allowed for as on the server.
    ExpectEachStepMoved(HeardRuns(written), f.nSamplesPerSec / 50);
}

}  // namespace
