// What no output can play is refused before anything is allocated, with a reason; an output
// that cannot be opened or goes away says so with its own code; and closing an output returns
// at once whatever the rate, on the virtual device and SDL's dummy and disk drivers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_testing.h"
#include "platform/dsound/output.h"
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

TEST_F(OutputLimits, NoSecondaryLargerThanTwoSecondsOfTheLargestFormat) {
    dsound::UseVirtualDevice();
    const WAVEFORMATEX f = Pcm16(1, 8000);
    ASSERT_EQ(rig.SetFormat(f), DS_OK);
    const DWORD most = 2u * 768000 * 32 * 4;  // 32 channels of 32 bits at 768 kHz
    EXPECT_EQ(rig.Secondary(most + 2), DSERR_INVALIDPARAM);
    ExpectReason(u"the buffer size is not whole frames");
    EXPECT_EQ(dsound::Live().buffers, 1u) << "only the primary";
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

// Closing does not wait out periods sized in frames: at a few frames a second it still returns
// (the figures: see the sound benchmarks' notes; no timing is asserted here).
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
            RecordProperty(
                "close_ms_" + std::string(driver ? driver : "virtual") + "_" + std::to_string(rate),
                static_cast<int>(ms));
        }
    }
}

}  // namespace
