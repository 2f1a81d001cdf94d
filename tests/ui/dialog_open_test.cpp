// OPEN: choosing, cancelling and re-choosing files, and files that do not open.
#include <algorithm>

#include "dialog_fixture.h"

namespace {

constexpr DWORD kFrames = 16'000;  // 2 s

class DialogOpen : public DialogTest {
  protected:
    // The debugger line and the message box of a failed OPEN of `path`: the text, the path and
    // the reader's reason.
    void ExpectOpenFailureShown(const std::u16string& path) {
        const std::u16string reason = dialog_->m_pWaveReader->GetOpenFailure();
        std::u16string line = u"Open Wave File Failed! " + path;
        if (!reason.empty()) line += u": " + reason;
        EXPECT_TRUE(Logged(kernel::ToUtf8(line)));
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(u"Open Wave File Failed!", 0), 0u);
        EXPECT_NE(boxes[0].find(path), std::u16string::npos);
        EXPECT_NE(boxes[0].find(reason), std::u16string::npos);
    }
};

TEST_F(DialogOpen, ShowsThePathAndSizesTheSliderInFrames) {
    // 10 bytes of 4-byte frames: two whole frames.
    testsupport::TempFile file(
        testsupport::MakeWav(testsupport::PcmFormat(2, kRate, 16), testsupport::Pattern(10)));
    Open(file);
    EXPECT_EQ(ft::ControlText(hwnd_, IDC_PATH), file.Path());
    EXPECT_EQ(SliderMax(), 2);
    EXPECT_EQ(SliderPos(), 0);
    ASSERT_NE(dialog_->m_pSound, nullptr);
    EXPECT_FALSE(Playing());
}

TEST_F(DialogOpen, CancelWhilePlayingChangesNothing) {
    auto file = MakeFile(kFrames);
    Open(*file);
    Click(IDC_PLAY);
    Run(600);
    ft::QueueFileDialogCancel();
    Click(IDC_OPEN);
    EXPECT_TRUE(Playing());
    EXPECT_EQ(ft::ControlText(hwnd_, IDC_PATH), file->Path());
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
}

TEST_F(DialogOpen, ASecondFileWhilePlayingStopsTheFirstAndPlaysFromItsStart) {
    auto first = MakeFile(kFrames, 1);
    auto second = MakeFile(kFrames / 2, 7);
    Open(*first);
    MyDirectSound* player = dialog_->m_pSound;
    Click(IDC_PLAY);
    Run(900);
    Open(*second);
    EXPECT_FALSE(Playing());
    EXPECT_EQ(SliderPos(), 0);
    EXPECT_EQ(SliderMax(), static_cast<int>(kFrames / 2));
    EXPECT_EQ(dialog_->m_pSound, player);
    EXPECT_EQ(dsound::Live().devices, 1u);

    device_->ClearRecorded();
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames / 2, 7)));
}

TEST_F(DialogOpen, AFileThatDoesNotOpenIsReportedAndNeverPlays) {
    testsupport::TempFile notWave(testsupport::Bytes{'n', 'o', 't', ' ', 'w', 'a', 'v', 'e'});
    auto good = MakeFile(kFrames);
    const std::u16string missing = u"/nonexistent/brevitone-test.wav";

    // Before any good file, after one, and a missing path: each shows its path, gives the slider
    // no range, reports, and plays nothing (not the file opened before either).
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) Open(*good);
        device_->ClearRecorded();
        if (round == 2) {
            ft::QueueFileDialogAnswer(missing);
            Click(IDC_OPEN);
        } else {
            Open(notWave);
        }
        const std::u16string path = round == 2 ? missing : notWave.Path();
        EXPECT_EQ(ft::ControlText(hwnd_, IDC_PATH), path);
        EXPECT_EQ(SliderMax(), 0);
        ExpectOpenFailureShown(path);
        Click(IDC_PLAY);
        EXPECT_EQ(Lines().back(), "No wave file to play!");
        EXPECT_TRUE(MessageBoxes().empty()) << "the failure was shown once, at OPEN";
        EXPECT_FALSE(Playing());
        Run(1'000);
        EXPECT_TRUE(Recorded().empty());
    }

    Open(*good);
    Click(IDC_PLAY);
    ASSERT_TRUE(RunUntilStopped(10'000));
    EXPECT_TRUE(IsThenSilence(Recorded(), SamplesOf(kFrames)));
}

TEST_F(DialogOpen, AFormatThePlayerRefusesIsReportedAndSilent) {
    // 8 channels of 16 bits is a block of 16 bytes; a header claiming 3 is refused by the device.
    WAVEFORMATEX bad = testsupport::PcmFormat(8, kRate, 16);
    bad.nBlockAlign = 3;
    bad.nAvgBytesPerSec = kRate * 3;
    testsupport::TempFile file(testsupport::MakeWav(bad, testsupport::Pattern(3 * 100)));
    Open(file);
    EXPECT_TRUE(Logged("Set Primary Format Failed!", true));
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(u"Set Primary Format Failed!", 0), 0u);
    EXPECT_NE(boxes[0].find(file.Path()), std::u16string::npos);
    Click(IDC_PLAY);
    Run(600);
    EXPECT_TRUE(Recorded().empty());
    EXPECT_TRUE(Logged("MyDirectSound SetFormat Failed!"));
    Click(IDC_STOP);
}

TEST_F(DialogOpen, ExtensibleAndFloatFilesPlayBitExact) {
    // The extensible record is 40 bytes: the builder reads its extension through the pointer.
    const WAVEFORMATEXTENSIBLE ext =
        testsupport::ExtensibleFormat(2, kRate, 24, KSDATAFORMAT_SUBTYPE_PCM);
    const WAVEFORMATEX plainFloat = testsupport::FloatFormat(2, kRate);
    for (const WAVEFORMATEX* record : {&ext.Format, &plainFloat}) {
        SCOPED_TRACE(record->wFormatTag);
        device_->ClearRecorded();
        const WAVEFORMATEX& format = *record;
        const testsupport::Bytes samples = testsupport::Pattern(format.nBlockAlign * 4'000u, 3);
        testsupport::TempFile file(testsupport::MakeWav(format, samples));
        Open(file);
        Click(IDC_PLAY);
        ASSERT_TRUE(RunUntilStopped(10'000));
        EXPECT_TRUE(IsThenSilence(Recorded(), samples));
    }
}

}  // namespace
