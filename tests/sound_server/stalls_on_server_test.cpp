// What is heard, once and in order, when playback meets a rested drag, a stalled server (SIGSTOP
// of the test's own server), a stalled player (of this process), a stream the server ended, and
// the file's end: on PulseAudio and
// PipeWire, at a tap on the sink's monitor, with frames that carry their own number.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/additions/additions.h"
#include "tests/sound_server/server_fixture.h"

namespace {

using testsupport::PcmFormat;

const WAVEFORMATEX kFormat = PcmFormat(2, 44100, 16);
constexpr std::uint32_t kRate = 44100;

// Frames the runs hold more than once, and frames between the first and the last heard that
// were never heard.
struct Damage {
    std::uint64_t twice = 0, skipped = 0;
};
Damage DamageOf(const std::vector<Heard>& runs) {
    std::map<std::uint32_t, std::uint32_t> spans;  // first -> last, overlaps merged below
    Damage d;
    std::uint64_t total = 0;
    for (const Heard& r : runs) {
        total += r.last - r.first + 1;
        auto [it, fresh] = spans.emplace(r.first, r.last);
        if (!fresh) it->second = std::max(it->second, r.last);
    }
    std::uint64_t distinct = 0;
    std::int64_t end = -1;  // last frame covered so far
    std::uint32_t lo = 0, hi = 0;
    bool any = false;
    for (auto [first, last] : spans) {
        const std::int64_t from = std::max<std::int64_t>(first, end + 1);
        if (last >= from) distinct += static_cast<std::uint64_t>(last - from + 1);
        end = std::max<std::int64_t>(end, last);
        if (!any) lo = first;
        hi = std::max(hi, last);
        any = true;
    }
    d.twice = total - distinct;
    if (any) d.skipped = std::uint64_t{hi} - lo + 1 - distinct;
    return d;
}

// The runs hold every frame between their first and last exactly once.
void ExpectNoneTwiceNoneSkipped(const std::vector<Heard>& runs) {
    const Damage d = DamageOf(runs);
    EXPECT_EQ(d.twice, 0u) << ::testing::PrintToString(runs);
    EXPECT_EQ(d.skipped, 0u) << ::testing::PrintToString(runs);
}

class StallsOnServer : public ServerTest {
  protected:
    // Ends the tap once the sound has ended there, after frame `last` when it played to there;
    // what it heard.
    std::vector<Heard> EndTap(testsupport::PulseCapture& tap,
                              std::optional<std::uint32_t> last = std::nullopt) {
        StopTap(tap, kFormat, last ? soundtest::CountingStereo16(*last, 1) : soundtest::Bytes{});
        return HeardRuns(tap.Bytes());
    }
    void SetUp() override { StartServer({kFormat}); }
    void OpenFrames(std::uint32_t frames) {
        file_ = MakeFile(kFormat, soundtest::CountingStereo16(0, frames));
        Open(*file_);
    }
    // The server's numbers of the player's clients (its application name), as pactl lists them.
    std::set<std::string> OurClients() const {
        std::set<std::string> ours;
        std::istringstream in(server_->Pactl("list clients"));
        std::string line, client;
        while (std::getline(in, line)) {
            if (line.rfind("Client #", 0) == 0) client = line.substr(8);
            if (line.find("application.name = \"Brevitone\"") != std::string::npos)
                ours.insert(client);
        }
        return ours;
    }
    std::unique_ptr<testsupport::TempFile> file_;
};

TEST_P(StallsOnServer, ADragThatRestsThenReleasesReplaysNothing) {
    OpenFrames(6 * kRate);
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);
    Wait(1'000);
    const int target = 3 * static_cast<int>(kRate);
    DragAndRest(target, 300);  // the sound moves there while the thumb rests
    Wait(1'000);
    Click(IDC_STOP);
    const auto runs = EndTap(tap);
    ASSERT_EQ(runs.size(), 2u) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0].first, 0u) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[1].first, static_cast<std::uint32_t>(target)) << ::testing::PrintToString(runs);
    EXPECT_GT(runs[1].last, runs[1].first + kRate) << "one restart, then on";
}

TEST_P(StallsOnServer, AStalledServerGoesOnFromTheFramePlaying) {
    const std::uint32_t frames = 8 * kRate;
    OpenFrames(frames);
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);
    Wait(1'500);
    server_->Stall();
    Wait(5'000);  // nothing touched
    server_->Resume();
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 20'000)) << "did not stop at the end";
    const auto runs = EndTap(tap, frames - 1);
    ExpectNoneTwiceNoneSkipped(runs);
    EXPECT_EQ(runs, (std::vector<Heard>{{0, frames - 1}}));
}

// Stops this whole process, and the player in it, for `ms`, as Ctrl+Z and fg or a loaded
// machine would: a child sends SIGCONT that long after it saw the stop. The taps are processes of
// their own and their pipes hold what they hear meanwhile.
void StopThisProcessFor(int ms) {
    const pid_t self = getpid();
    char stat[64];
    std::snprintf(stat, sizeof stat, "/proc/%d/stat", static_cast<int>(self));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // async-signal-safe calls only
        for (;;) {
            char buf[512];
            const int fd = open(stat, O_RDONLY);
            const ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
            if (fd >= 0) close(fd);
            if (n <= 0) _exit(1);
            buf[n] = 0;
            const char* state = std::strrchr(buf, ')');
            if (state != nullptr && state[1] == ' ' && state[2] == 'T') break;
            const timespec poll{0, 1'000'000};
            nanosleep(&poll, nullptr);
        }
        const timespec stall{ms / 1000, (ms % 1000) * 1'000'000L};
        nanosleep(&stall, nullptr);
        kill(self, SIGCONT);
        _exit(0);
    }
    raise(SIGSTOP);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Whichever side stalls, one gap and then the file goes on: here the player's own process.
TEST_P(StallsOnServer, AStalledPlayerGoesOnFromTheFramePlaying) {
    const std::uint32_t frames = 8 * kRate;
    OpenFrames(frames);
    for (int ms : {1'200, 3'000}) {
        SCOPED_TRACE(ms);
        auto& tap = Tap(kFormat);
        Click(IDC_PLAY);
        Wait(1'500);
        StopThisProcessFor(ms);
        ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 20'000)) << "did not stop at the end";
        const auto runs = EndTap(tap, frames - 1);
        const Damage d = DamageOf(runs);
        std::printf("stalled %d ms: twice %llu, skipped %llu frames\n", ms,
                    static_cast<unsigned long long>(d.twice),
                    static_cast<unsigned long long>(d.skipped));
        ExpectNoneTwiceNoneSkipped(runs);
        EXPECT_EQ(runs, (std::vector<Heard>{{0, frames - 1}}));
        taps_.clear();
    }
}

// Pause during a stall returns at once (the server takes the cork when it runs again), the
// output is not lost, and Play after the stall goes on from where the sound stopped.
TEST_P(StallsOnServer, PauseDuringAStallResumesAtThePausedFrame) {
    OpenFrames(8 * kRate);
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);
    Wait(1'500);
    server_->Stall();
    Wait(1'000);
    const auto before = std::chrono::steady_clock::now();
    Click(IDC_PAUSE);
    const auto took = std::chrono::steady_clock::now() - before;
    RecordProperty(
        "pause_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "Pause waited on the server";
    Wait(4'000);
    server_->Resume();
    Wait(500);
    EXPECT_FALSE(Logged("Sound Output Lost!")) << ::testing::PrintToString(Lines());
    Click(IDC_PLAY);
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 20'000)) << "did not stop at the end";
    const auto runs = EndTap(tap, 8 * kRate - 1);
    ExpectNoneTwiceNoneSkipped(runs);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, 0u);
    EXPECT_EQ(runs.back().last, 8 * kRate - 1);
}

TEST_P(StallsOnServer, PlayAfterTheServerEndedTheStreamGoesOnFromTheFrameLastHeard) {
    const std::uint32_t frames = 5 * kRate;
    OpenFrames(frames);
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);
    Wait(1'500);
    ASSERT_EQ(server_->KillPlaybackStreams(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Logged("Sound Output Lost!"); }, 10'000))
        << ::testing::PrintToString(Lines());
    Wait(700);  // the window follows the halted player
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    const auto runs = EndTap(tap, frames - 1);
    const Damage d = DamageOf(runs);
    std::printf("twice %llu, skipped %llu frames\n", static_cast<unsigned long long>(d.twice),
                static_cast<unsigned long long>(d.skipped));
    // Where the sound ended is known from the server's clock up to the moment the loss is told:
    // a few milliseconds on an idle machine, tenths of a second under sanitizers on a loaded
    // one. Nothing is skipped; what is heard again stays within one position tick.
    EXPECT_LE(d.twice, kRate / 2) << ::testing::PrintToString(runs);
    EXPECT_LE(d.skipped, kRate / 10) << ::testing::PrintToString(runs);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, 0u);
    EXPECT_EQ(runs.back().last, frames - 1);
}

TEST_P(StallsOnServer, TheFilesLastFramesAreAlwaysHeard) {
    const std::uint32_t frames = kRate / 2 + 123;
    OpenFrames(frames);
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE(run);
        auto& tap = Tap(kFormat);
        Click(IDC_PLAY);
        ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
        EXPECT_EQ(EndTap(tap, frames - 1), (std::vector<Heard>{{0, frames - 1}}));
        taps_.clear();
    }
}

// How long the window's thread was in `step`.
template <class Step>
long long MsIn(Step step) {
    const auto before = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 before)
        .count();
}
// The bound is about not waiting for a server that does not answer (two seconds), whatever the
// machine's load: a call that returns within it did not wait.
constexpr long long kNoWaitMs = 500;

// OPEN against a server that is there but stopped returns at once; the server's silence is said
// within seconds, Play meets the lost output and says so in the server's words, and once the
// server runs again Play sets up again and plays. The server and ALSA paths of the fall-back
// reach the same stopped server and would each wait on it half a minute.
TEST_P(StallsOnServer, OpenAgainstAStoppedServerWaitsForNothingAndPlayTellsTheLoss) {
    file_ = MakeFile(kFormat, soundtest::CountingStereo16(0, kRate));
    ft::TakeMessageBoxes();
    server_->Stall();
    const long long ms = MsIn([&] { Open(*file_); });
    RecordProperty("open_ms", static_cast<int>(ms));
    std::printf("OPEN against a stopped server: %lld ms\n", ms);
    EXPECT_LT(ms, kNoWaitMs) << "OPEN waited on the stopped server";
    EXPECT_TRUE(ft::TakeMessageBoxes().empty()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return Logged("the sound server does not answer"); }, 10'000))
        << ::testing::PrintToString(Lines());
    Click(IDC_PLAY);
    EXPECT_FALSE(Playing());
    const auto boxes = ft::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(Lines());
    EXPECT_EQ(boxes[0].text.rfind(u"Sound Output Lost!", 0), 0u) << kernel::ToUtf8(boxes[0].text);
    EXPECT_NE(boxes[0].text.find(u"the sound server does not answer"), std::u16string::npos)
        << kernel::ToUtf8(boxes[0].text);

    server_->Resume();
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);  // sets up again, over a new connection
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    EXPECT_EQ(EndTap(tap), (std::vector<Heard>{{0, kRate - 1}}));
    EXPECT_TRUE(ft::TakeMessageBoxes().empty()) << ::testing::PrintToString(Lines());
}

// Play pressed while the stream is still awaited, the server staying stopped: the player meets
// the loss on its own next step and shows it; nothing was heard meanwhile.
TEST_P(StallsOnServer, PlayBeforeAStoppedServerIsSaidNotToAnswerShowsTheLossWhenItIs) {
    file_ = MakeFile(kFormat, soundtest::CountingStereo16(0, kRate));
    ft::TakeMessageBoxes();
    server_->Stall();
    Open(*file_);
    const long long play = MsIn([&] { Click(IDC_PLAY); });
    EXPECT_LT(play, kNoWaitMs) << "Play waited on the stopped server";
    std::vector<ft::MessageBoxShown> boxes;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (auto& b : ft::TakeMessageBoxes()) boxes.push_back(std::move(b));
            return !boxes.empty();
        },
        10'000))
        << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Logged("the sound server does not answer")) << ::testing::PrintToString(Lines());
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(Lines());
    EXPECT_EQ(boxes[0].text.rfind(u"Sound Output Lost!", 0), 0u) << kernel::ToUtf8(boxes[0].text);
    EXPECT_NE(boxes[0].text.find(u"the sound server does not answer"), std::u16string::npos)
        << kernel::ToUtf8(boxes[0].text);
    EXPECT_FALSE(Playing());
}

// A server stopped over OPEN and Play, resumed within its two seconds: the file simply plays,
// all of it, with nothing said.
TEST_P(StallsOnServer, OpenAndPlayAgainstAServerResumedSoonPlayTheWholeFile) {
    file_ = MakeFile(kFormat, soundtest::CountingStereo16(0, kRate));
    auto& tap = Tap(kFormat);  // stalls with the server, hears on after
    ft::TakeMessageBoxes();
    server_->Stall();
    const long long open = MsIn([&] { Open(*file_); });
    const long long play = MsIn([&] { Click(IDC_PLAY); });
    std::printf("against a stopped server: OPEN %lld ms, Play %lld ms\n", open, play);
    EXPECT_LT(open, kNoWaitMs) << "OPEN waited on the stopped server";
    EXPECT_LT(play, kNoWaitMs) << "Play waited on the stopped server";
    Wait(200);
    server_->Resume();
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    EXPECT_EQ(EndTap(tap), (std::vector<Heard>{{0, kRate - 1}}));
    EXPECT_TRUE(ft::TakeMessageBoxes().empty()) << ::testing::PrintToString(Lines());
    EXPECT_FALSE(Logged("the sound server does not answer")) << ::testing::PrintToString(Lines());
}

// Playing, the server stops: a volume set (media keys, the desktop's player controls) and a new
// OPEN over the connection kept from before return at once; the new stream's loss is told on
// Play, and after the server resumes Play plays again.
TEST_P(StallsOnServer, AVolumeSetAndAnOpenOverTheKeptConnectionDoNotWaitOnAStoppedServer) {
    OpenFrames(2 * kRate);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    Wait(800);
    server_->Stall();
    bool set = false;
    const long long volume = MsIn([&] { set = dsound::SetMediaVolume(0.5); });
    EXPECT_TRUE(set) << "the volume could not be sent";
    EXPECT_LT(volume, kNoWaitMs) << "the volume waited on the stopped server";
    EXPECT_TRUE(dsound::SetMediaVolume(1.0));  // the frames' numbers are heard unscaled again
    ft::TakeMessageBoxes();
    const long long open = MsIn([&] { Open(*file_); });
    std::printf("against a stopped server: volume %lld ms, OPEN %lld ms\n", volume, open);
    EXPECT_LT(open, kNoWaitMs) << "OPEN waited on the stopped server";
    ASSERT_TRUE(WaitUntil([&] { return Logged("the sound server does not answer"); }, 10'000))
        << ::testing::PrintToString(Lines()) << (Playing() ? " playing, " : " halted, ")
        << ft::TakeMessageBoxes().size() << " boxes";
    Click(IDC_PLAY);
    EXPECT_FALSE(Playing());
    const auto boxes = ft::TakeMessageBoxes();
    ASSERT_FALSE(boxes.empty()) << ::testing::PrintToString(Lines());
    EXPECT_EQ(boxes.back().text.rfind(u"Sound Output Lost!", 0), 0u)
        << kernel::ToUtf8(boxes.back().text);
    EXPECT_NE(boxes.back().text.find(u"the sound server does not answer"), std::u16string::npos)
        << kernel::ToUtf8(boxes.back().text);

    server_->Resume();
    auto& tap = Tap(kFormat);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    EXPECT_EQ(EndTap(tap), (std::vector<Heard>{{0, 2 * kRate - 1}}));
}

// Paused, the server killed and started again: the first Play connects again and goes on from
// the paused frame, with no box, and the position follows the sound to the file's end.
TEST_P(StallsOnServer, PlayAfterARestartWhilePausedGoesOnFromThePausedFrame) {
    const std::uint32_t frames = 4 * kRate;
    OpenFrames(frames);
    auto& before = Tap(kFormat);
    Click(IDC_PLAY);
    Wait(1'500);
    Click(IDC_PAUSE);
    EndTap(before);  // what the server played before the pause
    server_->Kill();
    server_->Restart();
    ft::TakeMessageBoxes();
    auto& after = Tap(kFormat);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(ft::TakeMessageBoxes().empty()) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    EndTap(after, frames - 1);
    auto runs = HeardRuns(before.Bytes());
    const auto resumed = HeardRuns(after.Bytes());
    runs.insert(runs.end(), resumed.begin(), resumed.end());
    const Damage d = DamageOf(runs);
    EXPECT_EQ(d.twice, 0u) << ::testing::PrintToString(runs);
    // Paused past the buffer's second notification, the player's played count is one frame
    // more than its cursor (its formula's + 1), and the resume goes on from there.
    EXPECT_LE(d.skipped, 1u) << ::testing::PrintToString(runs);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, 0u);
    EXPECT_EQ(runs.back().last, frames - 1) << ::testing::PrintToString(runs);
}

// Every OPEN plays over the one connection the process keeps; a server killed and started again
// is found by the next OPEN, over a new one.
TEST_P(StallsOnServer, OpensShareOneConnectionAndARestartedServerIsFoundAgain) {
    std::set<std::string> seen;
    for (int open = 0; open < 3; ++open) {
        OpenFrames(kRate);
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
        const auto now = OurClients();
        EXPECT_EQ(now.size(), 1u) << ::testing::PrintToString(now);
        seen.insert(now.begin(), now.end());
    }
    EXPECT_EQ(seen.size(), 1u) << "one connection for every OPEN: "
                               << ::testing::PrintToString(seen);

    server_->Kill();
    ASSERT_TRUE(WaitUntil([&] { return Logged("Sound Output Lost!"); }, 10'000))
        << ::testing::PrintToString(Lines());
    server_->Restart();
    auto& tap = Tap(kFormat);
    OpenFrames(kRate);
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing()) << ::testing::PrintToString(Lines());
    EXPECT_EQ(OurClients().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return !Playing(); }, 10'000)) << "did not stop at the end";
    const auto runs = EndTap(tap, kRate - 1);
    ASSERT_EQ(runs.size(), 1u) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].last, kRate - 1);
}

SERVER_TEST_SUITE(StallsOnServer);

}  // namespace
