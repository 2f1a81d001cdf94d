// What no output can play is refused before anything is allocated, with a reason; an output
// that cannot be opened or goes away says so with its own code; and closing an output returns
// at once whatever the rate, on the virtual device and SDL's dummy and disk drivers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/dsound/testing/dsound_testing.h"
#include "tests/platform/dsound/output_rig.h"

namespace {

WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

using Rig = testsupport::OutputRig;

// A close finishes within this whatever the rate; one that waits for SDL's thread at 1 Hz takes
// three seconds.
constexpr long kBoundedCloseMs = 1000;

// Runs f on a thread of its own; false when it has not returned within ten seconds (then it is
// left running: the test has failed).
template <class F>
bool ReturnsWithin10s(F f) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ready = done->get_future();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    return ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

void ExpectReason(const std::u16string& want) {
    const std::u16string got = DirectSoundGetErrorText();
    EXPECT_EQ(got.substr(0, want.size()), want) << std::string(got.begin(), got.end());
}

class OutputLimits : public ::testing::Test {
  protected:
    void TearDown() override {
        rig.Release();
        dsound::UseSdlDevice();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        const dsound::LiveObjects live = dsound::Live();
        EXPECT_EQ(live.devices, 0u);
        EXPECT_EQ(live.outputs, 0u);
    }
    void UseSdl(const char* driver) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        dsound::UseSdlDevice();
    }
    Rig rig;
};

TEST_F(OutputLimits, FormatsBeyondTheOutputAreRefusedWithWhy) {
    struct Case {
        const char* driver;  // null: the virtual device
        WORD channels;
        DWORD rate;
        const char16_t* why;
    };
    for (const Case& c : {
             Case{nullptr, 33, 48000, u"the output takes at most 32 channels"},
             Case{nullptr, 2, 768001, u"the output takes at most 768000 frames a second"},
             Case{nullptr, 2, 0x07FFFFFF, u"the output takes at most 768000 frames a second"},
             Case{"dummy", 9, 48000, u"the output takes at most 8 channels"},
             Case{"dummy", 32, 48000, u"the output takes at most 8 channels"},
         }) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        if (c.driver)
            UseSdl(c.driver);
        else
            dsound::UseVirtualDevice();
        EXPECT_EQ(rig.SetFormat(Pcm16(c.channels, c.rate)), DSERR_BADFORMAT);
        ExpectReason(c.why);
        EXPECT_EQ(dsound::Live().outputs, 0u) << "refused before an output was opened";
        rig.Release();
    }
    // What plays at the edge still plays.
    dsound::UseVirtualDevice();
    EXPECT_EQ(rig.SetFormat(Pcm16(32, 768000)), DS_OK);
    rig.Release();
    UseSdl("dummy");
    EXPECT_EQ(rig.SetFormat(Pcm16(8, 48000)), DS_OK);
}

// What a header can make the device hold is bounded in bytes, whatever the output takes: two
// seconds of 8 channels of 32 bits at 384 kHz (a second of 32 channels at 384 kHz is 49 MB).
TEST_F(OutputLimits, NoSecondaryLargerThanTheMostAHeaderMayClaim) {
    dsound::UseVirtualDevice();
    const WAVEFORMATEX f = Pcm16(1, 8000);
    ASSERT_EQ(rig.SetFormat(f), DS_OK);
    const DWORD most = 2u * 384000 * 8 * 4;
    EXPECT_EQ(rig.Secondary(most + 2), DSERR_INVALIDPARAM);
    ExpectReason(u"the buffer size is not whole frames between 4 bytes and 24576000 bytes");
    EXPECT_EQ(dsound::Live().buffers, 1u) << "only the primary";
    EXPECT_EQ(rig.Secondary(most), DS_OK);
}

TEST_F(OutputLimits, AnUnwritableDiskOutputIsNotAFormatRefusal) {
    UseSdl("disk");
    for (const char* path : {"/proc/brevitone-cannot-write", "/"}) {
        SCOPED_TRACE(path);
        setenv("SDL_DISKAUDIOFILE", path, 1);
        EXPECT_EQ(rig.SetFormat(Pcm16(2, 44100)), DSERR_NODRIVER);
        ExpectReason(u"the output could not be opened: ");
        rig.Release();
    }
}

TEST_F(OutputLimits, ADiskOutputThatCannotWriteIsLost) {
    UseSdl("disk");
    setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);  // every write: no space left on the device
    ASSERT_EQ(rig.SetFormat(Pcm16(2, 44100)), DS_OK);
    ASSERT_EQ(rig.Secondary(2 * 44100 * 4), DS_OK);
    // SDL writes silence while paused too, so the loss may already be known when Play comes.
    HRESULT hr = rig.buffer->Play(0, 0, DSBPLAY_LOOPING);
    if (hr == DS_OK) hr = rig.WaitForLoss();
    EXPECT_EQ(hr, DSERR_NODRIVER);
    ExpectReason(u"the output device went away");
    EXPECT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_NODRIVER);
}

// Plain ALSA lists no devices to SDL, yet its default device opens and plays.
TEST_F(OutputLimits, PlainAlsasDefaultDeviceOpens) {
    char dir[] = "/tmp/brevitone-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string conf = std::string(dir) + "/asound.conf";
    {
        std::FILE* f = std::fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("pcm.!default { type null }\n", f);
        std::fclose(f);
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    UseSdl("alsa");
    const WAVEFORMATEX f = Pcm16(2, 44100);
    EXPECT_EQ(rig.SetFormat(f), DS_OK);
    if (rig.primary) {
        ASSERT_EQ(rig.Secondary(2 * f.nAvgBytesPerSec), DS_OK);
        EXPECT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DWORD at = 0;
        EXPECT_EQ(rig.buffer->GetCurrentPosition(&at, nullptr), DS_OK);
        EXPECT_GT(at, 0u) << "it plays";
    }
    rig.Release();
    unsetenv("ALSA_CONFIG_PATH");
    std::remove(conf.c_str());
    rmdir(dir);
}

// SDL's output ends with what the callback writes as it closes: the format's silence, which for
// unsigned 8-bit samples is 0x80, not 0 (a full-scale step).
TEST_F(OutputLimits, SdlsLastBytesAreTheFormatsSilence) {
    char path[] = "/tmp/brevitone-disk-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    UseSdl("disk");
    setenv("SDL_DISKAUDIOFILE", path, 1);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
    ASSERT_EQ(rig.Open(f, 2 * f.nAvgBytesPerSec), DS_OK);  // a buffer of silence
    ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_TRUE(rig.WaitCursor(400));
    rig.buffer->Stop();
    // Time for SDL's thread to come to rest in the callback, where a close finds it after a
    // pause; the bytes are checked whatever it reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.Release();
    std::vector<unsigned char> bytes;
    if (std::FILE* in = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(in);
    }
    std::remove(path);
    ASSERT_GE(bytes.size(), 400u);
    const std::size_t other = static_cast<std::size_t>(
        std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0x80; }) -
        bytes.begin());
    EXPECT_EQ(other, bytes.size()) << "the first byte that is not 0x80, of " << bytes.size();
}

// SDL's thread renders outside our lock; a close that ends apart must still not leave it
// rendering into the device being closed. A render here takes 200 ms (a loaded machine).
TEST_F(OutputLimits, NoRenderOutlivesItsSdlOutput) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Seen {
        std::mutex lock;
        std::condition_variable entered;
        int renders = 0;  // under lock
        std::atomic<bool> inRender{false}, closed{false};
        std::atomic<int> afterClose{0};
    };
    auto seen = std::make_shared<Seen>();
    auto session = dsound::MakeSdlBackend()->Connect();
    ASSERT_NE(session, nullptr);
    const WAVEFORMATEX f = Pcm16(1, 1);  // one frame a period, a period a second
    dsound::Source source;
    source.render = [seen](BYTE* dest, DWORD frames) {
        if (seen->closed) ++seen->afterClose;
        seen->inRender = true;
        {
            std::lock_guard l(seen->lock);
            ++seen->renders;
        }
        seen->entered.notify_all();
        std::memset(dest, 0, std::size_t{frames} * 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen->inRender = false;
    };
    HRESULT hr = DS_OK;
    auto out = session->Open(f, std::move(source), &hr);
    ASSERT_NE(out, nullptr);
    out->Start();
    {
        std::unique_lock l(seen->lock);
        ASSERT_TRUE(
            seen->entered.wait_for(l, std::chrono::seconds(10), [&] { return seen->renders > 0; }));
    }
    const auto start = std::chrono::steady_clock::now();
    out.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    seen->closed = true;
    EXPECT_FALSE(seen->inRender) << "the output was gone while its render ran";
    EXPECT_LT(ms, kBoundedCloseMs);
    // The dummy driver opens one device at a time: this waits for the first close to end (and
    // closes at once itself, so no close is left for the next test).
    dsound::Source quiet;
    quiet.render = [](BYTE* dest, DWORD frames) { std::memset(dest, 0, std::size_t{frames} * 2); };
    auto next = session->Open(Pcm16(1, 44100), std::move(quiet), &hr);
    EXPECT_NE(next, nullptr);
    next.reset();
    EXPECT_EQ(seen->afterClose, 0) << "a render began after its output was closed";
}

// With no sound server and ALSA's default device a plugin that never blocks (here the file
// plugin over null), SDL's fall-back asks for sound as fast as it can be made: the output keeps to
// the clock, so the device receives the file once, at its rate.
TEST_F(OutputLimits, ADeviceWithNoClockIsPacedByTheClock) {
    char dir[] = "/tmp/brevitone-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string conf = std::string(dir) + "/asound.conf";
    const std::string raw = std::string(dir) + "/out.raw";
    if (std::FILE* c = std::fopen(conf.c_str(), "w")) {
        std::fprintf(c,
                     "pcm.!default { type file slave.pcm { type null } file \"%s\" format raw }\n",
                     raw.c_str());
        std::fclose(c);
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    // The program's own choice: no server answers (nor SDL's own server drivers), so SDL's
    // ALSA output.
    const char* server = std::getenv("PULSE_SERVER");
    const std::string previous = server ? server : "";
    setenv("PULSE_SERVER", (std::string("unix:") + dir + "/no-server").c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    dsound::UseSdlDevice();
    const WAVEFORMATEX f = Pcm16(1, 8000);
    std::vector<BYTE> second(f.nAvgBytesPerSec);
    for (std::size_t i = 0; i < second.size(); i += 2) {
        const std::uint16_t n = static_cast<std::uint16_t>(i / 2 + 1);  // never silence
        std::memcpy(&second[i], &n, 2);
    }
    ASSERT_EQ(rig.Open(f, f.nAvgBytesPerSec), DS_OK) << [] {
        std::u16string t = DirectSoundGetErrorText();
        return std::string(t.begin(), t.end());
    }();
    rig.Write(0, second);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.buffer->Play(0, 0, 0), DS_OK);  // once
    for (int i = 0; i < 2000 && dsound::Inspect(rig.buffer).playing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(dsound::Inspect(rig.buffer).playing) << "played to its end";
    // A second of sound, of which at most the output's 200 ms lead went at once.
    EXPECT_GE(took, std::chrono::milliseconds(700)) << "not at the file's rate";
    rig.Release();
    std::vector<unsigned char> bytes;
    if (std::FILE* in = std::fopen(raw.c_str(), "rb")) {
        for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
        std::fclose(in);
    }
    // The second once, then silence; nothing else (before it, what the device took while
    // waiting for Play is silence too).
    const auto at = std::search(bytes.begin(), bytes.end(), second.begin(), second.end());
    ASSERT_NE(at, bytes.end()) << "the second was not received whole";
    EXPECT_TRUE(std::all_of(bytes.begin(), at, [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(at + static_cast<std::ptrdiff_t>(second.size()), bytes.end(),
                            [](unsigned char b) { return b == 0; }));
    unsetenv("ALSA_CONFIG_PATH");
    if (server)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    std::remove(raw.c_str());
    std::remove(conf.c_str());
    rmdir(dir);
}

// Closing does not wait out periods sized in frames: at a few frames a second it returns within
// a moment (waiting for SDL's thread at 1 Hz takes three seconds).
TEST_F(OutputLimits, OpenPlayCloseReturnsAtAnyRate) {
    for (const char* driver : {static_cast<const char*>(nullptr), "dummy", "disk"}) {
        for (DWORD rate : {1u, 8u, 100u, 44100u}) {
            SCOPED_TRACE(std::string(driver ? driver : "virtual") + " at " + std::to_string(rate));
            if (driver)
                UseSdl(driver);
            else
                dsound::UseVirtualDevice();
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            const WAVEFORMATEX f = Pcm16(1, rate);
            ASSERT_EQ(rig.SetFormat(f), DS_OK) << [] {
                std::u16string t = DirectSoundGetErrorText();
                return std::string(t.begin(), t.end());
            }();
            ASSERT_EQ(rig.Secondary(2 * f.nAvgBytesPerSec), DS_OK);
            ASSERT_EQ(rig.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto start = std::chrono::steady_clock::now();
            Rig* r = &rig;
            EXPECT_TRUE(ReturnsWithin10s([r] { r->Release(); }));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            EXPECT_LT(ms, kBoundedCloseMs) << "the close waited for the output's thread";
            RecordProperty(
                "close_ms_" + std::string(driver ? driver : "virtual") + "_" + std::to_string(rate),
                static_cast<int>(ms));
        }
    }
}

}  // namespace
