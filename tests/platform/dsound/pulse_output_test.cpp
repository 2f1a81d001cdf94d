// The sound server back-end against a real private server: what its null sinks' monitors hear
// is exactly what the buffer held when it played, through pauses, flushes, rewrites of what was
// already sent, and a server that dies under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/additions/additions.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/dsound/testing/dsound_testing.h"
#include "platform/kernel/events.h"
#include "tests/platform/dsound/output_rig.h"
#include "tests/support/debug_lines.h"
#include "tests/support/pulse_server.h"

namespace {

using testsupport::PulseCapture;
using testsupport::PulseServer;
using testsupport::PulseSink;
using Bytes = std::vector<unsigned char>;

constexpr DWORD kRate = 48000;

WAVEFORMATEX Format(WORD tag, WORD bits, DWORD rate = kRate, WORD channels = 2) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Bytes no silence looks like, for the format.
Bytes Noise(const WAVEFORMATEX& f, std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes v(bytes);
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        std::uniform_real_distribution<float> d(-0.9f, 0.9f);
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            float x = d(rng);
            std::memcpy(&v[i], &x, 4);
        }
    } else {
        for (auto& b : v) b = static_cast<unsigned char>(rng() % 255 + 1);
    }
    return v;
}

// 32-bit stereo frames numbered from `first`: each sample is (number << 8) | channel + 1.
Bytes Numbered(std::size_t frames, std::uint32_t first) {
    Bytes v(frames * 8);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::uint32_t x = ((first + static_cast<std::uint32_t>(i)) << 8) | (c + 1);
            std::memcpy(&v[i * 8 + c * 4], &x, 4);
        }
    return v;
}
// The numbers of the frames heard (silence skipped), checking both samples agree.
std::vector<std::uint32_t> FramesHeard(const Bytes& capture) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i + 8 <= capture.size(); i += 8) {
        std::uint32_t a, b;
        std::memcpy(&a, &capture[i], 4);
        std::memcpy(&b, &capture[i + 4], 4);
        if (a == 0 && b == 0) continue;
        EXPECT_EQ(a >> 8, b >> 8) << "at byte " << i;
        out.push_back(a >> 8);
    }
    return out;
}

// Where `what` starts in the capture (npos: nowhere).
std::size_t Find(const Bytes& capture, const Bytes& what, std::size_t from = 0) {
    const std::size_t n = std::min<std::size_t>(256, what.size() - from);
    auto it =
        std::search(capture.begin(), capture.end(), what.begin() + from, what.begin() + from + n);
    return it == capture.end() ? std::string::npos : static_cast<std::size_t>(it - capture.begin());
}

// A monitor loses the first few milliseconds after a stream starts: the sink rewinds further
// than the monitor keeps (paplay's first milliseconds go the same way). So `what` is found from
// 50 ms in, and from there back to its start and on to its end it must be heard exactly.
// Returns the bytes lost at the start; -1 when `what` was not heard.
long HeardExactly(const Bytes& capture, const Bytes& what, std::size_t bytesPerSecond) {
    const std::size_t anchor = std::min(what.size() / 2, bytesPerSecond / 20);
    const std::size_t at = Find(capture, what, anchor);
    if (at == std::string::npos || at < anchor) return -1;
    const std::size_t start = at - anchor;
    if (capture.size() < start + what.size()) return -1;
    if (!std::equal(what.begin() + anchor, what.end(), capture.begin() + at)) return -1;
    std::size_t lost = anchor;
    while (lost > 0 && capture[start + lost - 1] == what[lost - 1]) --lost;
    return static_cast<long>(lost);
}

// The sink in the format's own sample format, rate and channels: the server converts nothing.
// A sound card's way: it rewinds.
PulseSink SinkOf(const WAVEFORMATEX& f) {
    PulseSink sink = testsupport::SinkFor(f);
    sink.rewinds = true;
    return sink;
}

// parec on the sink's monitor, recording before anything plays.
std::unique_ptr<PulseCapture> Tap(const PulseServer& server, const PulseSink& sink) {
    auto tap = std::make_unique<PulseCapture>(server, sink, 20);
    EXPECT_TRUE(tap->WaitStarted()) << "the tap on " << sink.name << " heard nothing";
    return tap;
}
// Stops recording once the capture holds what the test waits for (watchdog: ten seconds) and a
// tenth of a second of what followed it, where anything heard too late would be; what it heard.
template <class Heard>
Bytes Finish(PulseCapture& tap, std::size_t bytesPerSecond, Heard heard) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (Bytes b = tap.Bytes(); !heard(b); b = tap.Bytes()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !tap.WaitForBytes(b.size() + 1, left)) break;
    }
    tap.WaitForBytes(tap.Size() + bytesPerSecond / 10, std::chrono::seconds(10));
    tap.Stop();
    return tap.Bytes();
}
// Finish, waiting for `what` to be heard as HeardExactly finds it.
Bytes FinishHearing(PulseCapture& tap, const Bytes& what, std::size_t bytesPerSecond) {
    return Finish(tap, bytesPerSecond,
                  [&](const Bytes& b) { return HeardExactly(b, what, bytesPerSecond) >= 0; });
}

using Rig = testsupport::OutputRig;

class PulseDevice : public ::testing::Test {
  protected:
    // One sink per sample format, 16-bit first: the default one.
    static void SetUpTestSuite() {
        if (!PulseServer::Available()) return;
        std::vector<PulseSink> sinks;
        for (WORD bits : {16, 8, 24, 32}) sinks.push_back(SinkOf(Format(WAVE_FORMAT_PCM, bits)));
        sinks.push_back(SinkOf(Format(WAVE_FORMAT_IEEE_FLOAT, 32)));
        try {
            server = new PulseServer(sinks);
        } catch (const std::exception& e) {
            startFailure = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!PulseServer::Available()) GTEST_SKIP() << "no pulseaudio or parec";
        ASSERT_NE(server, nullptr) << startFailure;
        dsound::SetBackend(dsound::MakePulseBackend());
        UseSink(SinkOf(Format(WAVE_FORMAT_PCM, 16)));
    }
    void TearDown() override {
        dsound::UseSdlDevice();
        const dsound::LiveObjects live = dsound::Live();
        EXPECT_EQ(live.devices, 0u);
        EXPECT_EQ(live.outputs, 0u);
    }
    // Where the back-end's streams go: the server's default sink (the process keeps one
    // connection, which read PULSE_SINK once).
    static void UseSink(const PulseSink& s) { server->Pactl("set-default-sink " + s.name); }

    static inline PulseServer* server = nullptr;
    static inline std::string startFailure;  // why the server did not start
};

TEST_F(PulseDevice, EverySampleFormatBitForBit) {
    struct Case {
        WORD tag, bits;
    };
    for (const Case& c :
         {Case{WAVE_FORMAT_PCM, 8}, Case{WAVE_FORMAT_PCM, 16}, Case{WAVE_FORMAT_PCM, 24},
          Case{WAVE_FORMAT_PCM, 32}, Case{WAVE_FORMAT_IEEE_FLOAT, 32}}) {
        const WAVEFORMATEX f = Format(c.tag, c.bits);
        const PulseSink sink = SinkOf(f);
        SCOPED_TRACE(sink.name);
        UseSink(sink);
        auto capture = Tap(*server, sink);
        const DWORD bytes = f.nAvgBytesPerSec / 2;  // half a second, played once
        const Bytes data = Noise(f, bytes, c.bits);
        {
            Rig rig;
            ASSERT_EQ(rig.Open(f, bytes), DS_OK);
            rig.Write(0, data);
            ASSERT_EQ(rig.buffer->Play(0, 0, 0), DS_OK);
            for (int i = 0; i < 400 && dsound::Inspect(rig.buffer).playing; ++i) {
                rig.Cursor();  // brings the cursor up to what was heard
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_FALSE(dsound::Inspect(rig.buffer).playing) << "played to its end";
        }
        const long lost =
            HeardExactly(FinishHearing(*capture, data, f.nAvgBytesPerSec), data, f.nAvgBytesPerSec);
        EXPECT_GE(lost, 0) << "the buffer was not heard as it was";
        EXPECT_LE(lost, static_cast<long>(f.nAvgBytesPerSec / 50)) << "at most the first 20 ms";
    }
}

TEST_F(PulseDevice, ARegionRewrittenAfterItWasSentIsWhatIsHeard) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    auto capture = Tap(*server, SinkOf(f));
    const DWORD A = f.nAvgBytesPerSec;
    const Bytes first = Noise(f, 2 * A, 1);
    const DWORD at = 3 * A / 4;
    const Bytes second = Noise(f, A / 4, 2);
    DWORD cursorAfter = 0;
    {
        Rig rig;
        ASSERT_EQ(rig.Open(f, 2 * A), DS_OK);
        rig.Write(0, first);
        // Play sends the server a second at once; the last quarter of it is rewritten while
        // the first is being heard.
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        rig.Write(at, second);
        cursorAfter = rig.Cursor();
        ASSERT_TRUE(rig.WaitCursor(A + A / 4));
        rig.buffer->Stop();
    }
    // The rewritten quarter second is heard, not what was sent before.
    Bytes expected(first.begin(), first.begin() + A + A / 4);
    std::copy(second.begin(), second.end(), expected.begin() + at);
    const long lost = HeardExactly(FinishHearing(*capture, expected, A), expected, A);
    EXPECT_LT(cursorAfter, at) << "rewritten only once it was heard (the test stalled 750 ms)";
    EXPECT_GE(lost, 0) << "what was heard is not what the buffer held";
    EXPECT_LE(lost, static_cast<long>(A / 50));
}

TEST_F(PulseDevice, PauseResumeAndFlushAreExact) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 32);
    UseSink(SinkOf(f));
    auto capture = Tap(*server, SinkOf(f));
    const DWORD frames = 2 * f.nSamplesPerSec;
    DWORD pausedAt = 0, stoppedAt = 0, restartedAt = 0;
    {
        Rig rig;
        ASSERT_EQ(rig.Open(f, frames * 8), DS_OK);
        rig.Write(0, Numbered(frames, 1));
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        rig.buffer->Stop();  // a pause: the server corks
        pausedAt = rig.SettledCursor();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(rig.Cursor(), pausedAt) << "a paused buffer does not move";
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        rig.buffer->Stop();
        stoppedAt = rig.SettledCursor();
        // A stop: back to byte 0 with new contents, nothing of the old queue heard after.
        ASSERT_EQ(rig.buffer->SetCurrentPosition(0), DS_OK);
        rig.Write(0, Numbered(frames, 1000001));
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        rig.buffer->Stop();
        restartedAt = rig.SettledCursor();
    }
    // Until the frame where the cursor stopped last is heard.
    const std::uint32_t lastFrame = 1000000 + restartedAt / 8;
    const std::vector<std::uint32_t> heard =
        FramesHeard(Finish(*capture, f.nAvgBytesPerSec, [lastFrame](const Bytes& b) {
            for (std::size_t i = b.size() / 8 * 8; i >= 8; i -= 8) {
                std::uint32_t a;
                std::memcpy(&a, &b[i - 8], 4);
                if ((a >> 8) >= lastFrame) return true;
            }
            return false;
        }));
    ASSERT_GT(pausedAt, 0u);
    ASSERT_GT(stoppedAt, pausedAt);
    ASSERT_GT(restartedAt, 0u);
    // Each run of frames goes up one by one: nothing of the old queue after the flush, and
    // its last frame is where the cursor stopped. The monitor shows the sink's rewinds
    // imperfectly: it may miss up to 20 ms after each start (see HeardExactly), and at a cork it
    // keeps up to 20 ms that the sink took back, heard again on resuming. Anything beyond that
    // is a frame lost or played twice.
    const std::uint32_t slack = f.nSamplesPerSec / 50;
    std::uint32_t last1 = 0, last2 = 0, missing = 0, again = 0;
    for (std::uint32_t n : heard) {
        std::uint32_t& last = n > 1000000 ? last2 : last1;
        const std::uint32_t first = n > 1000000 ? 1000000 : 0;
        const std::uint32_t prev = std::max(last, first);
        if (n <= prev)
            again = std::max(again, prev - n + 1);
        else
            missing += n - prev - 1;
        last = n;
    }
    EXPECT_LE(again, slack) << "frames played twice";
    EXPECT_LE(missing, 3 * slack) << "at most 20 ms at each of the three starts";
    // The cursor stops where the server says it stopped.
    EXPECT_GE(last1, stoppedAt / 8);
    EXPECT_LE(last1, stoppedAt / 8 + slack) << "nothing heard long after the stop";
    EXPECT_GE(last2, 1000000 + restartedAt / 8);
    EXPECT_LE(last2, 1000000 + restartedAt / 8 + slack);
    EXPECT_LE(missing, 3 * f.nSamplesPerSec / 50) << "at most 20 ms at each of the three starts";
}

TEST_F(PulseDevice, NotificationsFollowWhatIsHeard) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    const DWORD A = f.nAvgBytesPerSec;
    Rig rig;
    ASSERT_EQ(rig.Open(f, 2 * A), DS_OK);
    IDirectSoundNotify* n = nullptr;
    ASSERT_EQ(rig.buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)),
              DS_OK);
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DSBPOSITIONNOTIFY pos{A / 2 - 1, e};
    ASSERT_EQ(n->SetNotificationPositions(1, &pos), DS_OK);
    rig.Write(0, Noise(f, 2 * A, 3));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
    const auto after = std::chrono::steady_clock::now() - start;
    // Sent long before: set only once the server has played up to it (watchdog above).
    EXPECT_GE(after, std::chrono::milliseconds(400));
    EXPECT_GE(rig.Cursor(), A / 2 - 4);
    rig.buffer->Stop();
    n->Release();
    CloseHandle(e);
}

TEST_F(PulseDevice, AServerThatDiesIsSaidAndANewDeviceFindsTheNextOne) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    {
        Rig rig;
        ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->Kill();
        EXPECT_EQ(rig.WaitForLoss(), DSERR_NODRIVER);
        EXPECT_EQ(DirectSoundGetErrorText(), u"the sound server went away");
        void *p1, *p2;
        DWORD n1, n2;
        EXPECT_EQ(rig.buffer->Lock(0, 4, &p1, &n1, &p2, &n2, 0), DSERR_NODRIVER);
        EXPECT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER);
        EXPECT_EQ(DirectSoundGetErrorText(), u"the sound server went away");
    }
    IDirectSound* none = nullptr;
    EXPECT_EQ(DirectSoundCreate(nullptr, &none, nullptr), DSERR_NODRIVER);
    EXPECT_FALSE(DirectSoundGetErrorText().empty());

    ASSERT_NO_THROW(server->Restart());
    auto capture = Tap(*server, SinkOf(f));
    const Bytes data = Noise(f, f.nAvgBytesPerSec / 4, 9);
    {
        Rig rig;
        ASSERT_EQ(rig.Open(f, static_cast<DWORD>(data.size())), DS_OK);
        rig.Write(0, data);
        ASSERT_EQ(rig.buffer->Play(0, 0, 0), DS_OK);
        for (int i = 0; i < 400 && dsound::Inspect(rig.buffer).playing; ++i) {
            rig.Cursor();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const long lost =
        HeardExactly(FinishHearing(*capture, data, f.nAvgBytesPerSec), data, f.nAvgBytesPerSec);
    EXPECT_GE(lost, 0);
    EXPECT_LE(lost, static_cast<long>(f.nAvgBytesPerSec / 50));
}

TEST_F(PulseDevice, TheStreamNamesTheProgramAndTheMedia) {
    dsound::SetMediaName(u"Fl\u00fbte.wav");
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    {
        Rig rig;
        ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
        // The open only asks for the stream: the server makes it soon after (watchdog: 10 s).
        auto props = server->PlaybackStreamProperties();
        for (int i = 0; i < 1000 && props.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            props = server->PlaybackStreamProperties();
        }
        auto get = [&](const char* key) {
            for (const auto& [k, v] : props)
                if (k == key) return v;
            return std::string("(none)");
        };
        EXPECT_EQ(get("application.name"), "Brevitone");
        EXPECT_EQ(get("application.id"), "org.brevitone.Brevitone");
        EXPECT_EQ(get("application.icon_name"), "org.brevitone.Brevitone");
        EXPECT_EQ(get("media.name"), "Fl\xc3\xbbte.wav");
        EXPECT_EQ(get("media.role"), "music");
    }
    dsound::SetMediaName(u"");
}

TEST_F(PulseDevice, AStreamTheServerEndsIsSaid) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    Rig rig;
    ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
    ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(rig.WaitCursor(4)) << "did not play";  // the server made the stream
    ASSERT_EQ(server->KillPlaybackStreams(), 1);
    EXPECT_EQ(rig.WaitForLoss(), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundGetErrorText().find(u"the sound server ended the stream"), 0u);
    EXPECT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER);
}

// Stopped while playing, the server is said not to answer within seconds, on the debugger
// output; Stop and a rewind ask it and return. Resumed, it answers again: the output was never lost
// and plays on.
TEST_F(PulseDevice, AServerThatStopsAnsweringIsSaidAndHangsNothing) {
    testsupport::DebugLines debug;
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    Rig rig;
    ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
    ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(rig.WaitCursor(4)) << "did not play";  // the stream is ready: it plays
    kill(server->Pid(), SIGSTOP);
    IDirectSoundBuffer* b = rig.buffer;
    const auto before = std::chrono::steady_clock::now();
    auto paused = std::async(std::launch::async, [b] {
        b->Stop();
        return b->SetCurrentPosition(0);  // a stop's rewind: a flush
    });
    const bool returned = paused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - before;
    bool said = false;
    for (int i = 0; i < 1000 && !said; ++i) {
        said = debug.Logged("the sound server does not answer");
        if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(server->Pid(), SIGCONT);
    ASSERT_TRUE(returned) << "Pause waited on a server that does not answer";
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "Stop waited on the server";
    EXPECT_TRUE(said) << ::testing::PrintToString(debug.Lines());
    const DWORD stopped = rig.SettledCursor();
    ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    bool moved = false;
    for (int i = 0; i < 1000 && !moved; ++i) {
        moved = rig.Cursor() != stopped;
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(moved) << "the output did not play on";
    DWORD at = 0;
    EXPECT_EQ(rig.buffer->GetCurrentPosition(&at, nullptr), DS_OK) << "lost";
    EXPECT_TRUE(debug.Logged("the sound server answers again"))
        << ::testing::PrintToString(debug.Lines());
    rig.buffer->Stop();
}

// An output closed before the server made its stream (an OPEN right after another; opening only
// asks) leaves no stream behind on the server.
TEST_F(PulseDevice, AnOutputClosedBeforeItsStreamWasMadeLeavesNoneBehind) {
    const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16);
    // Once a stream plays, the server has answered every question asked before it.
    auto played = [&f] {
        Rig rig;
        ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
        ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        ASSERT_TRUE(rig.WaitCursor(4)) << "did not play";
    };
    played();  // the connection is ready: the next opens ask for their streams at once
    for (int i = 0; i < 5; ++i) {
        Rig rig;
        ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
    }
    played();
    bool none = false;
    for (int i = 0; i < 1000 && !none; ++i) {
        none = server->PlaybackStreamProperties().empty();
        if (!none) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(none) << "a stream stayed on the server";
}

// Closing takes a bounded moment whatever the rate: the server finishes the stream, we do not
// wait for it (what it holds at 1 Hz lasts seconds).
TEST_F(PulseDevice, OpenPlayCloseAtAnyRateReturns) {
    for (DWORD rate : {1u, 8u, 100u, 44100u}) {
        SCOPED_TRACE(rate);
        const WAVEFORMATEX f = Format(WAVE_FORMAT_PCM, 16, rate);
        auto rig = std::make_unique<Rig>();
        ASSERT_EQ(rig->Open(f, 2 * f.nAvgBytesPerSec), DS_OK);
        ASSERT_EQ(rig->buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start = std::chrono::steady_clock::now();
        rig.reset();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_LT(us, 1000000) << "the close waited for what the server holds";
        RecordProperty("close_us_" + std::to_string(rate), static_cast<int>(us));
    }
}

}  // namespace
