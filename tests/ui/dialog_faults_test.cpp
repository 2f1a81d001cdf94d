// Faults injected under the whole program: the sound device failing at each step, locks and
// timers failing, and the file changing under the reader while it plays. The program keeps
// running, says what went wrong, plays silence where data is missing, and the next OPEN works.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "audio/MyDirectSound.h"
#include "dialog_fixture.h"
#include "tests/audio/setup_steps.h"
#include "tests/support/losable_backend.h"

namespace {

constexpr DWORD kFrames = 40'000;    // 5 s
constexpr std::size_t kHeader = 44;  // bytes before the samples in the files MakeFile writes

class DialogFaults : public DialogTest {
  protected:
    void TearDown() override {
        winmm::FailNextTimeSetEventsOf(nullptr, 0);
        DialogTest::TearDown();
    }

    // The program still works: a fresh file opens and plays bit for bit to its end.
    void ExpectNextOpenPlays() {
        auto next = MakeFile(kRate * 2, 99);
        Open(*next);
        device_->ClearRecorded();
        Click(IDC_PLAY);
        ASSERT_TRUE(Playing());
        ASSERT_TRUE(RunUntilStopped(10'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kRate * 2, 99)));
    }

    // A file played for 1.2 s, then its output lost as a killed sound server loses it.
    std::unique_ptr<testsupport::TempFile> PlayThenLoseTheOutput() {
        auto backend = std::make_shared<testsupport::LosableBackend>(dsound::CurrentBackend());
        dsound::SetBackend(backend);
        auto file = MakeFile(kFrames);
        Open(*file);
        Click(IDC_PLAY);
        Run(1'200);
        backend->Lose(u"the sound server went away");
        return file;
    }

    // How many leading bytes of `recorded` equal `expected`.
    static std::size_t CommonPrefix(const Bytes& recorded, const Bytes& expected) {
        auto [r, e] =
            std::mismatch(recorded.begin(), recorded.end(), expected.begin(), expected.end());
        return static_cast<std::size_t>(r - recorded.begin());
    }
    static bool SilentFrom(const Bytes& b, std::size_t from) {
        return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(),
                           [](std::uint8_t x) { return x == 0; });
    }
};

TEST_F(DialogFaults, EachFailedSetUpStepIsReportedAndPlayIsRefused) {
    auto file = MakeFile(kFrames);
    for (const SetupStep& c : kSetupSteps) {
        SCOPED_TRACE(c.text);
        // Without a device Play says so; after any other failed step it writes the mark.
        const char* onPlay = c.step == dsound::Step::Create ? "DirectSound was not created!"
                                                            : "MyDirectSound SetFormat Failed!";
        device_->ClearRecorded();
        dsound::FailNext(c.step);
        Open(*file);
        EXPECT_TRUE(Logged(c.text, true));
        EXPECT_EQ(ft::ControlText(hwnd_, IDC_PATH), file->Path());
        // Nothing can play: the window says so too, with the file's name.
        auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(kernel::FromUtf8(c.text), 0), 0u);
        EXPECT_NE(boxes[0].find(file->Path()), std::u16string::npos);
        Click(IDC_PLAY);
        EXPECT_EQ(Lines().back(), onPlay);
        EXPECT_TRUE(MessageBoxes().empty()) << "shown once, at OPEN";
        Run(1'500);
        EXPECT_TRUE(Recorded().empty());
        EXPECT_FALSE(device_->Running());
        // The next OPEN sets the player up afresh, and that file plays.
        ExpectNextOpenPlays();
    }
}

TEST_F(DialogFaults, NoAudioDeviceIsReportedAndTheProgramGoesOn) {
    auto file = MakeFile(kFrames);
    device_->SetPresent(false);
    Open(*file);
    EXPECT_TRUE(Logged("Create DirectSound Failed!", true));
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(u"Create DirectSound Failed!", 0), 0u);
    EXPECT_EQ(SliderMax(), static_cast<int>(kFrames));
    Click(IDC_PLAY);
    Click(IDC_PAUSE);
    Click(IDC_PLAY);
    Run(1'000);
    SeekTo(1'000);
    Click(IDC_STOP);
    EXPECT_TRUE(Recorded().empty());
    // The device comes back (plugged in): the next OPEN finds it.
    device_->SetPresent(true);
    ExpectNextOpenPlays();
}

// The output goes away while a file plays (the server killed, the device removed): the player
// halts itself; the dialog follows it to Stopped where the sound was last heard, says so in the
// window, and Play connects again and goes on from there.
TEST_F(DialogFaults, AnOutputLostWhilePlayingStopsTheDialogAndSaysSo) {
    const Bytes all = SamplesOf(kFrames);
    auto file = PlayThenLoseTheOutput();
    Run(1'000);  // the next refill or tick meets the loss; the tick after it follows
    EXPECT_FALSE(Playing());
    EXPECT_EQ(winmm::LiveTimerCount(), 0u);
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(u"Sound Output Lost!", 0), 0u);
    EXPECT_NE(boxes[0].find(u"the sound server went away"), std::u16string::npos);
    EXPECT_NE(boxes[0].find(file->Path()), std::u16string::npos);
    const int at = SliderPos();
    EXPECT_GE(at, static_cast<int>(kRate));
    EXPECT_LE(static_cast<std::size_t>(at) * 2, Recorded().size()) << "not past what was heard";
    Run(1'000);
    EXPECT_EQ(SliderPos(), at) << "the slider rests";

    device_->ClearRecorded();
    Click(IDC_PLAY);
    ASSERT_TRUE(Playing());
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(
        IsThenSilence(Recorded(), Slice(all, static_cast<std::size_t>(at) * 2, all.size())));
}

// The player can meet the loss before the dialog's next tick does: a Play in between follows
// it at once and connects again, rather than being taken for a Play while playing.
TEST_F(DialogFaults, PlayRightAfterThePlayerLostItsOutputPlaysAgain) {
    const Bytes all = SamplesOf(kFrames);
    auto file = PlayThenLoseTheOutput();
    dialog_->m_pSound->GetSamplesPlayed();
    ASSERT_FALSE(dialog_->m_pSound->IsPlaying());

    device_->ClearRecorded();
    Click(IDC_PLAY);
    ASSERT_TRUE(dialog_->m_pSound->IsPlaying());
    EXPECT_EQ(MessageBoxes().size(), 1u) << "the loss is still said";
    const int at = SliderPos();
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(
        IsThenSilence(Recorded(), Slice(all, static_cast<std::size_t>(at) * 2, all.size())));
}

TEST_F(DialogFaults, LockFailingInThePrefillPlaysNothingAndStopThenPlayStartsOver) {
    auto file = MakeFile(kFrames);
    Open(*file);
    dsound::FailNext(dsound::Step::Lock);
    Click(IDC_PLAY);
    EXPECT_TRUE(Logged("Lock DirectSoundBuffer Failed!"));
    Run(1'500);
    EXPECT_TRUE(Recorded().empty());
    EXPECT_EQ(SliderPos(), 0);

    Click(IDC_STOP);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    ExpectNextOpenPlays();
}

// A refill whose lock fails is tried again on the next tick, before that half is played, so
// nothing is lost, repeated or delayed.
TEST_F(DialogFaults, LockFailingInARefillIsRetriedBeforeTheHalfPlays) {
    for (DWORD failAt : {550u, 1'550u, 2'550u}) {  // the first refill, the second, a later one
        SCOPED_TRACE(failAt);
        device_->ClearRecorded();
        auto file = MakeFile(kFrames);
        Open(*file);
        Click(IDC_PLAY);
        Run(failAt);
        dsound::FailNext(dsound::Step::Lock);
        Run(100);
        EXPECT_TRUE(Logged("Lock DirectSoundBuffer Failed!"));
        ASSERT_TRUE(RunUntilStopped(20'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    }
    ExpectNextOpenPlays();
}

TEST_F(DialogFaults, LockFailingInStopIsReportedAndTheNextOpenPlays) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(1'200);
    dsound::FailNext(dsound::Step::Lock);
    Click(IDC_STOP);
    EXPECT_TRUE(Logged("Lock entirebuffer failed! Stop Failed!"));
    EXPECT_FALSE(Playing());
    EXPECT_EQ(SliderPos(), 0);
    const std::size_t recorded = Recorded().size();
    Run(1'000);
    EXPECT_EQ(Recorded().size(), recorded) << "the buffer was halted";
    ExpectNextOpenPlays();
}

TEST_F(DialogFaults, RefillTimerThatCannotBeMadeIsReportedAndNothingLoops) {
    auto file = MakeFile(kFrames);
    Open(*file);
    winmm::FailNextTimeSetEventsOf(RefillTimerProc, 1);
    Click(IDC_PLAY);
    EXPECT_TRUE(Logged("Refill Timer Failed!"));
    Run(3'000);
    // Without refills the buffer would go round and round its first second.
    EXPECT_TRUE(Recorded().empty());
    EXPECT_FALSE(Playing());
    // Play again works and loses nothing: the first second is still in the buffer.
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    ExpectNextOpenPlays();
}

TEST_F(DialogFaults, PositionTimerThatCannotBeMadeLeavesThePlayerPaused) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(1'300);
    Click(IDC_PAUSE);
    const Bytes before = Recorded();
    winmm::FailNextTimeSetEventsOf(&PlayerDialog::PositionTimerProc, 1);
    Click(IDC_PLAY);
    EXPECT_TRUE(Logged("Position Timer Failed!"));
    EXPECT_FALSE(Playing());
    Run(2'000);
    // Nothing plays that the slider could not follow or stop at the end.
    EXPECT_TRUE(Recorded() == before);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
    ExpectNextOpenPlays();
}

// A file that shrinks or is overwritten while it plays: the reader meets the end of the file
// before the end of its data. What it had read plays; playback ends after that, at the first tick
// past it (not at the length OPEN found); the slider's range is what was there; the user is told.
// The file is many times the reader's 64 KiB I/O buffer, so what is cut has not been read ahead.
TEST_F(DialogFaults, AFileThatShrinksOrChangesWhilePlayingEndsAfterItsLastFrame) {
    constexpr DWORD kLong = kRate * 20;  // 320 KB of samples
    struct Case {
        const char* name;
        DWORD at;          // ms into playback
        std::size_t keep;  // sample bytes left in the file; or, overwritten, the new file's
        bool overwrite;
    } cases[] = {
        {"cut past what was read, not on a frame", 1'200, 200'001, false},
        {"cut inside what was read", 1'200, 1'000, false},
        {"cut to nothing", 3'700, 0, false},
        {"overwritten with a shorter file", 2'300, 16'000, true},
    };
    const Bytes all = SamplesOf(kLong);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->ClearRecorded();
        consumed_ = 0;
        auto file = MakeFile(kLong);
        Open(*file);
        MessageBoxes();
        Click(IDC_PLAY);
        Run(c.at);
        const std::size_t heard = Recorded().size();
        if (c.overwrite) {
            // In place, as `cp other.wav file.wav` does: the same file, truncated and rewritten.
            const Bytes other = testsupport::MakeWav(testsupport::PcmFormat(1, kRate, 16),
                                                     testsupport::Pattern(c.keep, 5));
            std::ofstream(file->Utf8Path(), std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(other.data()),
                       static_cast<std::streamsize>(other.size()));
        } else {
            ASSERT_EQ(truncate(file->Utf8Path().c_str(), static_cast<off_t>(kHeader + c.keep)), 0);
        }
        ASSERT_TRUE(RunUntilStopped(40'000));
        const Bytes recorded = Recorded();
        const std::size_t good = CommonPrefix(recorded, all);
        EXPECT_GE(good, heard);
        EXPECT_LT(good, all.size());
        EXPECT_TRUE(SilentFrom(recorded, good));
        // Ended at the first tick past the last frame that was there.
        EXPECT_GE(consumed_, good / 2);
        EXPECT_LE(consumed_, good / 2 + kRate / 2 + kRate * kStepMs / 1000);
        EXPECT_EQ(SliderMax(), static_cast<int>(good / 2));
        EXPECT_TRUE(Logged("Wave File Changed! " + file->Utf8Path(), true));
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(u"Wave File Changed!", 0), 0u);
        EXPECT_NE(boxes[0].find(file->Path()), std::u16string::npos);
        // Where the file's data ends now (the new file's, overwritten), not where reading was.
        const std::string end = std::to_string(c.keep / 2);
        const std::u16string endsAt =
            u"its data now ends at frame " + std::u16string(end.begin(), end.end());
        EXPECT_TRUE(boxes[0].size() >= endsAt.size() &&
                    boxes[0].compare(boxes[0].size() - endsAt.size(), endsAt.size(), endsAt) == 0)
            << kernel::ToUtf8(boxes[0]);

        if (c.overwrite) continue;
        // Played again, the file is what is left of it.
        device_->ClearRecorded();
        Click(IDC_PLAY);
        ASSERT_TRUE(RunUntilStopped(40'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), Slice(all, 0, c.keep / 2 * 2)));
        EXPECT_EQ(SliderMax(), static_cast<int>(c.keep / 2));
    }
    ExpectNextOpenPlays();
}

TEST_F(DialogFaults, AFileRemovedWhilePlayingStillPlaysToItsEnd) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(700);
    ASSERT_EQ(unlink(file->Utf8Path().c_str()), 0);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));

    // Opening the path again finds nothing; that is reported and the program goes on.
    Open(*file);
    EXPECT_TRUE(Logged("Open Wave File Failed! " + file->Utf8Path(), true));
    EXPECT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(SliderMax(), 0);
    ExpectNextOpenPlays();
}

TEST_F(DialogFaults, AFileReplacedWhilePlayingPlaysOnThenTheNextOpenFindsTheNewOne) {
    auto file = MakeFile(kFrames, 1);
    Open(*file);
    Click(IDC_PLAY);
    Run(700);
    // Replaced the way editors save: a new file renamed over the old path.
    auto replacement = MakeFile(kRate, 5);
    ASSERT_EQ(rename(replacement->Utf8Path().c_str(), file->Utf8Path().c_str()), 0);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames, 1)));

    Open(*file);
    EXPECT_EQ(SliderMax(), static_cast<int>(kRate));
    device_->ClearRecorded();
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(20'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kRate, 5)));
}

}  // namespace
