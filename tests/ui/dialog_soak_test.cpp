// Long runs in simulated time: hours of playback with pauses and seeks at seeded random points,
// every played byte checked against the file, and the slider and played count followed through
// the 32-bit wrap of the player's count.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "dialog_fixture.h"

namespace {

// Under ThreadSanitizer every step costs many times more; the long runs are shortened there, as
// their threads are the same as in the first hour.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

// A sparse 8-bit mono file with `data` bytes of samples: `head` at the start, `tail` at the end,
// zeros between them.
struct BigFile {
    BigFile(DWORD rate, std::uint64_t data, const Bytes& head, const Bytes& tail) {
        name = (std::filesystem::temp_directory_path() / "brevitone-big-XXXXXX.wav").string();
        const int fd = mkstemps(name.data(), 4);
        if (fd < 0) return;
        WAVEFORMATEX f = testsupport::PcmFormat(1, rate, 8);
        Bytes header;
        testsupport::PutId(header, "RIFF");
        testsupport::PutU32(header, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data));
        testsupport::PutId(header, "WAVE");
        testsupport::Append(header, testsupport::Chunk("fmt ", testsupport::FmtBody(f)));
        testsupport::PutId(header, "data");
        testsupport::PutU32(header, static_cast<std::uint32_t>(data));
        ok = header.size() == 44 && pwrite(fd, header.data(), 44, 0) == 44 &&
             pwrite(fd, head.data(), head.size(), 44) == static_cast<ssize_t>(head.size()) &&
             pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(44 + data - tail.size())) ==
                 static_cast<ssize_t>(tail.size());
        close(fd);
    }
    ~BigFile() { std::remove(name.c_str()); }
    BigFile(const BigFile&) = delete;
    BigFile& operator=(const BigFile&) = delete;
    std::string name;
    bool ok = false;
};

class DialogSoak : public DialogTest {
  protected:
    // One step of `ms` at `rate`: the device plays, then the timers run. Returns what it played.
    Bytes BigStep(DWORD rate, DWORD ms) {
        device_->Consume(rate * ms / 1000);
        winmm::AdvanceClock(ms);
        ft::ProcessEvents();
        Bytes played = Recorded();
        device_->ClearRecorded();
        return played;
    }
};

// Ten hours of audio from a 7.3 s file played again after each automatic stop, paused, resumed
// and seeked at random: each byte the device plays is the file's byte at the frame the user
// expects next (unsigned 8-bit silence after the end), and the slider never runs ahead of what
// is heard nor lags more than a tick behind it.
TEST_F(DialogSoak, TenHoursWithPausesAndSeeksPlayExactlyTheFile) {
    constexpr DWORD kSoakRate = 8'000;
    constexpr DWORD kStep = 100;
    constexpr DWORD kFrames = 58'413;
    constexpr std::uint64_t kTotal = std::uint64_t{kThreadSanitizer ? 1 : 10} * 3'600 * kSoakRate;
    const Bytes samples = testsupport::Pattern(kFrames, 11);
    testsupport::TempFile file(
        testsupport::MakeWav(testsupport::PcmFormat(1, kSoakRate, 8), samples));
    Open(file);
    ASSERT_EQ(SliderMax(), static_cast<int>(kFrames));

    std::mt19937 random(20'240'611);
    std::uint64_t heard = 0;  // frames played in all
    std::uint64_t next = 0;   // frame of the file expected next; past the end: silence
    enum class User { Stopped, Playing, Paused } state = User::Stopped;
    unsigned plays = 0, pauses = 0, seeks = 0;
    int seekTo = -1;  // a seek the player makes at the end of this step
    // The position timer ticks every 500 ms from each Play; the slider is as new as the last
    // tick, so it may lag by what played since then.
    std::uint64_t playClock = 0, sinceTick = 0;

    while (heard < kTotal) {
        // The user, now and then.
        const unsigned roll = random() % 1'000;
        if (state == User::Stopped) {
            Click(IDC_PLAY);
            next = 0;
            sinceTick = 0;
            playClock = winmm::ClockNow();
            state = User::Playing;
            ++plays;
        } else if (state == User::Paused && roll < 300) {
            Click(IDC_PLAY);
            playClock = winmm::ClockNow();
            state = User::Playing;
        } else if (state == User::Playing && roll < 4) {
            Click(IDC_PAUSE);
            state = User::Paused;
            ++pauses;
        } else if (state != User::Stopped && roll >= 995) {
            const int target = static_cast<int>(random() % (kFrames + 1));
            SeekTo(target);
            // Paused, the seek is made at once; playing, the player restarts there once the
            // released thumb has rested a moment, after what this step plays.
            if (state == User::Paused) {
                next = static_cast<std::uint64_t>(target);
                sinceTick = 0;
            } else {
                seekTo = target;
            }
            ++seeks;
        }
        ASSERT_EQ(Playing(), state == User::Playing);

        const Bytes played = BigStep(kSoakRate, kStep);
        for (std::size_t i = 0; i < played.size(); ++i, ++next) {
            const std::uint8_t want = next < kFrames ? samples[next] : 0x80;
            if (played[i] != want)
                FAIL() << "frame " << heard + i << " (file frame " << next << ") is "
                       << int{played[i]} << ", not " << int{want};
        }
        heard += played.size();
        sinceTick += played.size();
        if (seekTo >= 0) {
            next = static_cast<std::uint64_t>(std::exchange(seekTo, -1));
            sinceTick = 0;
        }
        const std::uint64_t now = winmm::ClockNow();
        const bool ticked =
            state == User::Playing && now != playClock && (now - playClock) % 500 == 0;
        const std::uint64_t betweenTicks = sinceTick;
        if (ticked) sinceTick = 0;
        if (state == User::Paused) {
            ASSERT_TRUE(played.empty());
        }

        if (state == User::Playing && !Playing()) {
            // Stopped by itself, at a tick: only after the last frame, and at the first tick
            // past it.
            ASSERT_TRUE(ticked);
            ASSERT_GE(next, kFrames);
            ASSERT_LE(next, kFrames + betweenTicks);
            ASSERT_EQ(SliderPos(), 0);
            state = User::Stopped;
            continue;
        }
        const auto shown = static_cast<std::uint64_t>(SliderPos());
        const std::uint64_t at = std::min<std::uint64_t>(next, kFrames);
        ASSERT_LE(shown, at + 1);
        if (state == User::Playing) {
            ASSERT_GE(shown + sinceTick + 1, at);
        }
    }
    EXPECT_GT(plays, 100u);
    EXPECT_GT(pauses, 100u);
    EXPECT_GT(seeks, 100u);
}

// The player's played count is 32 bits and wraps after 2^32 frames: here 6.2 hours of a
// 192 kHz file of nearly 4 GiB (sparse: its start and end are written, the middle reads as
// zeros). The slider follows the count through the wrap, and playback still stops right after
// the last frame rather than wrapping back to the start.
TEST_F(DialogSoak, ThePlayedCountWrapsAndTheSliderStaysRight) {
    if (kThreadSanitizer) GTEST_SKIP() << "arithmetic of the count: runs in the other builds";
    constexpr DWORD kBigRate = 192'000;
    constexpr DWORD kStep = 100;
    constexpr std::uint64_t kData = 0xFFFF'FFD0;  // the largest even chunk a RIFF size allows
    constexpr std::uint64_t kEdge = 1 << 20;      // bytes written at each end
    const Bytes head = testsupport::Pattern(kEdge, 3);
    const Bytes tail = testsupport::Pattern(kEdge, 4);

    BigFile file(kBigRate, kData, head, tail);
    ASSERT_TRUE(file.ok);
    ft::QueueFileDialogAnswer(kernel::FromUtf8(file.name));
    Click(IDC_OPEN);
    const int maximum = SliderMax();
    ASSERT_EQ(maximum, static_cast<int>(kData / 2));  // two frames per slider step
    Click(IDC_PLAY);

    // What must play from frame `from` on, compared a run at a time (the file is 4 GiB).
    const Bytes zeros(kBigRate, 0), silence(kBigRate, 0x80);
    auto matches = [&](const Bytes& played, std::uint64_t from) {
        for (std::size_t i = 0; i < played.size();) {
            const std::uint64_t at = from + i;
            const std::uint8_t* want;
            std::uint64_t run;
            if (at < kEdge) {
                want = head.data() + at, run = kEdge - at;
            } else if (at < kData - kEdge) {
                want = zeros.data(), run = kData - kEdge - at;
            } else if (at < kData) {
                want = tail.data() + (at - (kData - kEdge)), run = kData - at;
            } else {
                want = silence.data(), run = silence.size();
            }
            const std::size_t n = std::min<std::uint64_t>(
                {run, played.size() - i, at >= kEdge && at < kData - kEdge ? zeros.size() : run});
            if (std::memcmp(played.data() + i, want, n) != 0) return false;
            i += n;
        }
        return true;
    };

    std::uint64_t next = 0;
    while (Playing()) {
        const Bytes played = BigStep(kBigRate, kStep);
        ASSERT_TRUE(matches(played, next)) << "in the step from frame " << next;
        next += played.size();
        if (!Playing()) break;
        const auto shown = static_cast<std::uint64_t>(SliderPos());
        const std::uint64_t at = std::min(next, kData) / 2;
        ASSERT_LE(shown, at + 1);
        ASSERT_GE(shown + (kBigRate / 2 + kBigRate * kStep / 1000) / 2, at);
        ASSERT_LE(next, kData + kBigRate / 2 + kBigRate * kStep / 1000) << "did not stop";
    }
    EXPECT_GT(next, std::uint64_t{1} << 32) << "stopped before the count wrapped";
    EXPECT_GE(next, kData);
    EXPECT_LE(next, kData + kBigRate / 2 + kBigRate * kStep / 1000);
    EXPECT_EQ(SliderPos(), 0);
}

// Slider steps are two frames in a file this long; a seek near its end, past 2 GiB, plays exactly
// the last frames and then stops.
TEST_F(DialogSoak, SeekingNearTheEndOfABigFilePlaysItsLastFrames) {
    constexpr DWORD kBigRate = 192'000;
    constexpr std::uint64_t kData = 0xFFFF'FFD0;
    const Bytes tail = testsupport::Pattern(1 << 16, 5);
    BigFile file(kBigRate, kData, testsupport::Pattern(16, 6), tail);
    ASSERT_TRUE(file.ok);
    ft::QueueFileDialogAnswer(kernel::FromUtf8(file.name));
    Click(IDC_OPEN);
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::End);
    ft::PressKeyOn(hwnd_, IDC_SLIDER, ft::Key::PageUp);  // 2000 steps: the last 4000 frames
    ASSERT_EQ(SliderPos(), SliderMax() - 2'000);
    Click(IDC_PLAY);
    Bytes played;
    for (int i = 0; i < 20 && Playing(); ++i) testsupport::Append(played, BigStep(kBigRate, 100));
    EXPECT_FALSE(Playing());
    Bytes expected(tail.end() - 4'000, tail.end());
    ASSERT_GE(played.size(), expected.size());
    EXPECT_EQ(Bytes(played.begin(), played.begin() + 4'000), expected);
    EXPECT_TRUE(
        std::all_of(played.begin() + 4'000, played.end(), [](BYTE b) { return b == 0x80; }));
}

}  // namespace
