// The whole player on a real sound server, in real time, heard at a tap on the sink's monitor:
// every sample format bit for bit; Pause, Stop and seeks exact; a killed server said and
// recovered from.
#include <algorithm>

#include "tests/sound_server/server_fixture.h"

namespace {

using soundtest::Bytes;
using testsupport::PcmFormat;

BYTE SilenceOf(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 8 ? 0x80 : 0x00;
}

// The tap holds `samples` once, at a frame boundary, with only silence before and after.
::testing::AssertionResult HeardExactlyOnce(const Bytes& tap, const Bytes& samples,
                                            const WAVEFORMATEX& f) {
    const BYTE silence = SilenceOf(f);
    auto first = std::find_if(tap.begin(), tap.end(), [&](BYTE b) { return b != silence; });
    if (first == tap.end()) return ::testing::AssertionFailure() << "the tap heard only silence";
    // The first sample may begin with silence bytes of its own: step back to its frame.
    std::size_t at = static_cast<std::size_t>(first - tap.begin());
    at -= at % f.nBlockAlign;
    if (tap.size() - at < samples.size())
        return ::testing::AssertionFailure()
               << "the tap holds " << tap.size() - at << " bytes from the first sound, the file "
               << samples.size();
    auto diff = std::mismatch(samples.begin(), samples.end(), tap.begin() + static_cast<long>(at));
    if (diff.first != samples.end())
        return ::testing::AssertionFailure()
               << "differs from the file at byte " << diff.first - samples.begin() << " of "
               << samples.size();
    auto tail = std::find_if(tap.begin() + static_cast<long>(at + samples.size()), tap.end(),
                             [&](BYTE b) { return b != silence; });
    if (tail != tap.end())
        return ::testing::AssertionFailure()
               << "sound after the file's end, at byte "
               << tail - tap.begin() - static_cast<long>(at + samples.size()) << " after it";
    return ::testing::AssertionSuccess();
}

// On both servers: PipeWire's clock runs ahead of what its graph read, and the halt at the end
// plays out the file's last frames with no gap before them.
class FormatsOnServer : public ServerTest {};

TEST_P(FormatsOnServer, EverySampleFormatIsHeardBitForBit) {
    // PipeWire mixes in float at one rate: its formats share it and are at most 24 bits wide.
    const std::vector<WAVEFORMATEX> formats =
        OnPipeWire()
            ? std::vector<WAVEFORMATEX>{PcmFormat(2, 48000, 16), PcmFormat(1, 48000, 8),
                                        PcmFormat(6, 48000, 24), testsupport::FloatFormat(2, 48000)}
            : std::vector<WAVEFORMATEX>{
                  PcmFormat(1, 22050, 8),  PcmFormat(2, 44100, 16),
                  PcmFormat(2, 48000, 24), PcmFormat(6, 48000, 24),
                  PcmFormat(2, 96000, 32), testsupport::FloatFormat(2, 44100)};
    StartServer(formats);
    for (const auto& f : formats) {
        SCOPED_TRACE(SinkOf(f).name);
        UseSink(f);
        const Bytes samples = soundtest::NumberedFrames(f, 0, f.nSamplesPerSec);
        auto file = MakeFile(f, samples);
        auto& tap = Tap(f);
        Open(*file);
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
        ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
        StopTap(tap, f, Bytes(samples.end() - 64 * f.nBlockAlign, samples.end()));
        EXPECT_TRUE(HeardExactlyOnce(tap.Bytes(), samples, f));
    }
}

SERVER_TEST_SUITE(FormatsOnServer);

class PlayerOnServer : public ServerTest {};

TEST_P(PlayerOnServer, PauseStopAndSeekAreExactAtTheTap) {
    const WAVEFORMATEX f = PcmFormat(2, 44100, 16);
    StartServer({f});
    const std::uint32_t frames = 6 * f.nSamplesPerSec;
    auto file = MakeFile(f, soundtest::CountingStereo16(0, frames));
    auto& tap = Tap(f);
    Open(*file);
    Click(IDC_PLAY);
    Wait(1'200);
    Click(IDC_PAUSE);
    Wait(400);
    Click(IDC_PLAY);  // resumes where it paused
    Wait(700);
    Click(IDC_STOP);
    Wait(300);
    Click(IDC_PLAY);  // from the top
    Wait(800);
    const int seekTo = 3 * static_cast<int>(f.nSamplesPerSec);
    SeekTo(seekTo);
    Wait(600);
    Click(IDC_PAUSE);
    Wait(300);
    Click(IDC_PLAY);
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    StopTap(tap, f, soundtest::CountingStereo16(frames - 1, 1));

    const std::vector<Heard> runs = HeardRuns(tap.Bytes());
    ASSERT_EQ(runs.size(), 3u) << ::testing::PrintToString(runs);
    // Paused and resumed: one run from the top, nothing lost or repeated across the pause.
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_GT(runs[0].last, f.nSamplesPerSec);
    // Stopped and played: from the top again, then the seek cut it short.
    EXPECT_EQ(runs[1].first, 0u);
    EXPECT_LT(runs[1].last, static_cast<std::uint32_t>(seekTo));
    // The seek: from exactly the chosen frame to the end, across the second pause.
    EXPECT_EQ(runs[2], (Heard{static_cast<std::uint32_t>(seekTo), frames - 1}));
}

TEST_P(PlayerOnServer, AKilledServerIsSaidAndPlayOrOpenConnectsAgain) {
    const WAVEFORMATEX f = PcmFormat(2, 44100, 16);
    StartServer({f});
    const std::uint32_t frames = 3 * f.nSamplesPerSec;
    auto file = MakeFile(f, soundtest::CountingStereo16(0, frames));
    Open(*file);
    Click(IDC_PLAY);
    Wait(1'000);
    server_->Kill();
    ASSERT_TRUE(WaitUntil([&] { return Logged("Sound Output Lost!"); }, 3'000))
        << ::testing::PrintToString(Lines());
    EXPECT_FALSE(dialog_->m_pSound->IsPlaying());
    EXPECT_EQ(kernel::ToUtf8(dialog_->m_pSound->GetLastFailure()).rfind("Sound Output Lost!\n", 0),
              0u)
        << "the reason follows the text";

    Wait(600);  // the window follows the halted player at its next position tick
    server_->Restart();
    taps_.clear();
    // Play alone connects again and goes on from where the sound ended, to the end.
    auto& again = Tap(f);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    StopTap(again, f, soundtest::CountingStereo16(frames - 1, 1));
    const auto resumed = HeardRuns(again.Bytes());
    ASSERT_EQ(resumed.size(), 1u) << ::testing::PrintToString(resumed);
    EXPECT_GT(resumed[0].first, 0u);
    EXPECT_EQ(resumed[0].last, frames - 1);

    // OPEN and Play: the whole file, exactly.
    auto& tap = Tap(f);
    Open(*file);
    Click(IDC_PLAY);
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    StopTap(tap, f, soundtest::CountingStereo16(frames - 1, 1));
    EXPECT_EQ(HeardRuns(tap.Bytes()), (std::vector<Heard>{{0, frames - 1}}));
}

PULSEAUDIO_TEST_SUITE(PlayerOnServer);

}  // namespace
