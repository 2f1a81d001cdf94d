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

class StepsOnOutputs : public ServerTest {};
enum class Output { Server, SdlDisk };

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
// amount, give or take: up to `late` frames less (the old place played on until the restart
// reached the output) and up to `early` frames more.
void ExpectEachStepMoved(const std::vector<Heard>& runs, long long late, long long early) {
    ASSERT_EQ(runs.size(), std::size(kSteps) + 1) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0].first, 0u);
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        SCOPED_TRACE(kSteps[i].name);
        const long long moved =
            static_cast<long long>(runs[i + 1].first) - static_cast<long long>(runs[i].last) - 1;
        std::printf("%s: moved %lld frames (asked %lld)\n", kSteps[i].name, moved, kSteps[i].by);
        EXPECT_GE(moved, kSteps[i].by - late) << ::testing::PrintToString(runs);
        EXPECT_LE(moved, kSteps[i].by + early) << ::testing::PrintToString(runs);
    }
}

// One scenario on each real output. The disk driver's position is what it has written
// (measured: to the frame); 20 ms either way allows for a period rendered. The server's played
// position, which the heard frame follows, is good to a few ms, but the old place plays on until
// the restart reaches the server: a round trip, up to 33 ms seen on a loaded machine. 60 ms late is
// still inside the 90 to 470 ms the steps went back when they counted from the last tick; 20 ms
// early allows for the server's clock.
TEST_P(StepsOnOutputs, EachStepMovesTheSoundByItsAmountFromTheFrameHeard) {
    const WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    const std::uint32_t frames = 30 * f.nSamplesPerSec;
    for (const Output output : {Output::SdlDisk, Output::Server}) {
        SCOPED_TRACE(output == Output::Server ? "the sound server" : "SDL's disk driver");
        const std::string out = (std::filesystem::temp_directory_path() /
                                 ("brevitone-steps-" + std::to_string(getpid()) + ".raw"))
                                    .string();
        testsupport::PulseCapture* tap = nullptr;
        if (output == Output::Server) {
            StartServer({f});
            if (IsSkipped()) return;
            tap = &Tap(f);
        } else {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
            dsound::UseSdlDevice();
            ft::EnsureApplication();
            dialog_ = std::make_unique<PlayerDialog>();
            ASSERT_TRUE(ft::StartDialog(*dialog_));
            hwnd_ = dialog_->GetSafeHwnd();
        }
        auto file = MakeFile(f, soundtest::CountingStereo16(0, frames));
        Open(*file);
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
        Wait(1'300);  // past the first ticks, so the slider shows an older frame than the heard
        for (const Step& s : kSteps) {
            ft::PressKeyOn(hwnd_, IDC_SLIDER, s.key);
            Wait(700);
        }
        Click(IDC_STOP);
        soundtest::Bytes heard;
        if (tap) {
            Wait(300);
            tap->Stop();
            heard = tap->Bytes();
        } else {
            ft::FinishDialog(*dialog_);  // closes the output: the file is complete
            dialog_.reset();
            unsetenv("SDL_DISKAUDIOFILE");
            unsetenv("SDL_AUDIODRIVER");
            std::ifstream in(out, std::ios::binary);
            heard.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::remove(out.c_str());
        }
        if (tap)
            ExpectEachStepMoved(HeardRuns(heard), f.nSamplesPerSec * 60 / 1000,
                                f.nSamplesPerSec / 50);
        else
            ExpectEachStepMoved(HeardRuns(heard), f.nSamplesPerSec / 50, f.nSamplesPerSec / 50);
    }
}

PULSEAUDIO_TEST_SUITE(StepsOnOutputs);

}  // namespace
