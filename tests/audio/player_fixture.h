// A player on the virtual device and the manual clock, fed from a byte vector, with the debugger
// output captured; each test must leave no sound object and no timer behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/MyDirectSound.h"
#include "platform/dsound/testing/dsound_testing.h"
#include "platform/kernel/debug_output.h"
#include "platform/winmm/testing/timers_testing.h"
#include "tests/platform/dsound/dsound_fixture.h"
#include "tests/support/debug_lines.h"
#include "tests/support/eventually.h"

using testsupport::Eventually;
using testsupport::Pattern;

class MyDirectSoundTestPeer {
  public:
    explicit MyDirectSoundTestPeer(MyDirectSound& p) : p_(p) {}
    IDirectSound* device() { return p_.m_pDS; }
    IDirectSoundBuffer* buffer() { return p_.m_pDSBuffer; }
    BYTE* staging() { return p_.m_pStaging; }
    const WAVEFORMATEX& format() { return p_.m_wfx; }
    std::u16string error() { return p_.m_strError; }
    HANDLE notifyEvent(int i) { return p_.m_hNotify[i]; }
    DWORD notify0() { return p_.m_nNotify0Count; }
    DWORD notify1() { return p_.m_nNotify1Count; }
    void SetCounters(DWORD n0, DWORD n1) {
        p_.m_nNotify0Count = n0;
        p_.m_nNotify1Count = n1;
    }

  private:
    MyDirectSound& p_;
};

// The client: hands out its bytes in order, whole frames, as the contract says.
struct Source {
    std::vector<BYTE> data;
    std::size_t next = 0;
    DWORD blockAlign = 1;
    std::vector<DWORD> asked;  // frames wanted, one entry per call
    std::mutex mutex;

    static LONG Supply(BYTE* dest, DWORD wanted, DWORD* delivered, void* user) {
        auto* s = static_cast<Source*>(user);
        std::lock_guard lock(s->mutex);
        s->asked.push_back(wanted);
        std::size_t frames =
            std::min<std::size_t>(wanted, (s->data.size() - s->next) / s->blockAlign);
        std::copy_n(s->data.begin() + static_cast<std::ptrdiff_t>(s->next), frames * s->blockAlign,
                    dest);
        s->next += frames * s->blockAlign;
        *delivered = static_cast<DWORD>(frames);
        return 0;
    }
    void Reset() {
        std::lock_guard lock(mutex);
        data.clear();
        next = 0;
        asked.clear();
    }
    std::size_t calls() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dsound::ClearFailures();
        device = dsound::UseVirtualDevice();
        winmm::UseManualClock();
        debugLines.emplace();
    }
    void TearDown() override {
        player.reset();
        debugLines.reset();
        winmm::UseRealClock();
        dsound::ClearFailures();
        ExpectNoSoundObjectsLeft();
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        dsound::UseSdlDevice();
    }

    // A set-up player on `format` reading `seconds` of the pattern.
    void Start(const WAVEFORMATEX& format, double seconds) {
        fmt = format;
        source.Reset();
        source.blockAlign = format.nBlockAlign;
        source.data =
            Pattern(static_cast<std::size_t>(seconds * format.nSamplesPerSec) * format.nBlockAlign);
        player = std::make_unique<MyDirectSound>();
        player->SetFormat(format);
        player->SetCallback(&Source::Supply, &source);
        ASSERT_NE(Peer().buffer(), nullptr);
    }

    // Plays and ticks in steps of 10 ms of device and clock time.
    void Run(DWORD ms) {
        for (DWORD t = 0; t < ms; t += 10) {
            device->Consume(fmt.nSamplesPerSec / 100);
            winmm::AdvanceClock(10);
        }
    }

    std::vector<std::string> Lines() { return debugLines->Lines(); }
    void ClearLines() { debugLines->Clear(); }
    // The player reported `text`: that line, then the output's reason on a line of its own when
    // it gave one, and the same in GetLastFailure.
    void ExpectReported(const std::string& text) {
        std::vector<std::string> l = Lines();
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.front(), text);
        EXPECT_LE(l.size(), 2u) << "the text and at most one reason";
        std::string joined = l.front();
        if (l.size() > 1) joined += "\n" + l[1];
        EXPECT_EQ(kernel::ToUtf8(player->GetLastFailure()), joined);
    }
    MyDirectSoundTestPeer Peer() { return MyDirectSoundTestPeer(*player); }
    std::vector<BYTE> BufferBytes() { return dsound::Inspect(Peer().buffer()).bytes; }
    BYTE Silence() const {
        return fmt.wFormatTag == WAVE_FORMAT_PCM && fmt.wBitsPerSample == 8 ? 0x80 : 0x00;
    }

    // What the device played is the source's bytes in order, then silence, nothing else.
    void ExpectSourceThenSilence(std::size_t minimumSilence) {
        std::vector<BYTE> rec = device->Recorded();
        ASSERT_GE(rec.size(), source.data.size() + minimumSilence);
        std::size_t firstDiff =
            std::mismatch(source.data.begin(), source.data.end(), rec.begin()).first -
            source.data.begin();
        ASSERT_EQ(firstDiff, source.data.size()) << "recorded output departs from the source";
        auto tail = std::find_if(rec.begin() + static_cast<std::ptrdiff_t>(source.data.size()),
                                 rec.end(), [&](BYTE b) { return b != Silence(); });
        EXPECT_EQ(tail, rec.end()) << "not silent after the data at byte " << (tail - rec.begin());
    }

    std::shared_ptr<dsound::VirtualDevice> device;
    std::optional<testsupport::DebugLines> debugLines;
    WAVEFORMATEX fmt{};
    Source source;
    std::unique_ptr<MyDirectSound> player;
};

// R = 100 frames a second, B = 4: A = 400.
inline WAVEFORMATEX SmallFormat() { return PcmFormat(2, 100, 16); }
