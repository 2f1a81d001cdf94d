// The tap the other real-server tests trust, on PulseAudio and on PipeWire: what a plain client
// (pacat) plays on a null sink in its own format comes back from the monitor bit for bit, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/sound_server/frame_numbers.h"
#include "tests/support/pulse_server.h"
#include "tests/support/riff_builder.h"

namespace {

using testsupport::PcmFormat;
using testsupport::ServerKind;

// Offset in bytes of the first match of `needle` at or after `from`, or npos when there is none.
// `from` must not exceed the size of `hay`, since the search starts at that iterator.
std::size_t Find(const soundtest::Bytes& hay, const soundtest::Bytes& needle,
                 std::size_t from = 0) {
    auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(),
                          needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

class PulseTap : public ::testing::TestWithParam<ServerKind> {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies start a server without
        // checking for one.
        if (!testsupport::PulseServer::Available(GetParam()))
            GTEST_SKIP() << testsupport::NameOf(GetParam()) << " or parec missing";
    }
};

TEST_P(PulseTap, EachFormatComesBackBitForBitOnce) {
    // PipeWire mixes in float at one rate: every format at that rate, none wider than 24 bits.
    const std::vector<WAVEFORMATEX> formats =
        GetParam() == ServerKind::PulseAudio
            ? std::vector<WAVEFORMATEX>{PcmFormat(1, 8000, 8), PcmFormat(2, 44100, 16),
                                        PcmFormat(6, 48000, 24), PcmFormat(2, 96000, 32),
                                        testsupport::FloatFormat(2, 44100)}
            : std::vector<WAVEFORMATEX>{PcmFormat(2, 48000, 16), PcmFormat(1, 48000, 8),
                                        PcmFormat(6, 48000, 24),
                                        testsupport::FloatFormat(2, 48000)};
    // Built in the order of `formats`, so one index picks a format and its sink in the loop below.
    std::vector<testsupport::PulseSink> sinks;
    for (const auto& f : formats) sinks.push_back(testsupport::SinkFor(f));
    testsupport::PulseServer server(sinks, true, GetParam());

    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto& f = formats[i];
        const auto& sink = sinks[i];
        SCOPED_TRACE(sink.name);
        // A quarter second: at 44100 Hz that is 11025 frames, 44100 bytes in 16-bit stereo.
        const auto frames = soundtest::NumberedFrames(f, 0, f.nSamplesPerSec / 4);
        testsupport::TempFile raw(frames, ".raw");
        testsupport::PulseCapture tap(server, sink);
        // The tap must be recording before pacat starts, or the first frames could be missing from
        // it.
        ASSERT_TRUE(tap.WaitStarted());
        // Names the sink and repeats its rate, sample format and channel map, so that nothing has
        // to be converted on the way. No server is named: pacat finds it through the inherited
        // PULSE_SERVER.
        const std::string cmd = "pacat --playback --raw --device=" + sink.name +
                                " --format=" + sink.format +
                                " --rate=" + std::to_string(sink.rate) +
                                " --channels=" + std::to_string(sink.channels) +
                                " --channel-map=" + sink.channelMap + " " + raw.Utf8Path();
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // pacat ends once the server played its stream; the tap gets the rest in a moment.
        const std::size_t after = tap.Size() + f.nAvgBytesPerSec / 10;
        // Counts from what had arrived when pacat returned: a further tenth of a second, 17640
        // bytes for 44100 Hz 16-bit stereo.
        ASSERT_TRUE(tap.WaitForBytes(after, std::chrono::seconds(5)));
        tap.Stop();
        const auto heard = tap.Bytes();
        const std::size_t at = Find(heard, frames);
        ASSERT_NE(at, std::string::npos) << server.Log();
        // A match inside a frame would mean that samples had moved to other channels.
        EXPECT_EQ(at % f.nBlockAlign, 0u);
        // Starting one byte past the match finds a repeat even if it overlaps the first.
        EXPECT_EQ(Find(heard, frames, at + 1), std::string::npos);
    }
}

TEST_P(PulseTap, AKilledServerComesBackOnTheSameAddress) {
    auto sink = testsupport::SinkFor(PcmFormat(2, 44100, 16));
    testsupport::PulseServer server({sink}, true, GetParam());
    EXPECT_EQ(std::getenv("PULSE_SERVER"), server.Address());
    server.Kill();
    EXPECT_FALSE(server.Running());
    EXPECT_THROW(server.Pactl("info"), std::runtime_error);
    server.Restart();
    // The same `server` object reaches the restarted server, which must have its sink back as the
    // default.
    EXPECT_NE(server.Pactl("info").find("Default Sink: " + sink.name), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseTap,
                         ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                         [](const auto& info) { return testsupport::NameOf(info.param); });

}  // namespace
