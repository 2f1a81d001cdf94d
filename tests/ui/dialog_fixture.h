// The whole player in simulated time: the real dialog, reader and player over the virtual sound
// device and the manual timer clock, advanced together in 10 ms steps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dsound/testing/dsound_testing.h"
#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"
#include "platform/winmm/testing/timers_testing.h"
#include "res/resource.h"
#include "tests/support/debug_lines.h"
#include "tests/support/riff_builder.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;
using testsupport::Bytes;

class DialogTest : public ::testing::Test {
  protected:
    static constexpr DWORD kRate = 8000;  // frames per second of the test files
    static constexpr DWORD kStepMs = 10;

    void SetUp() override {
        ft::EnsureApplication();
        ft::TakeMessageBoxes();
        winmm::UseManualClock();
        device_ = dsound::UseVirtualDevice();
        debug_.emplace("Samples Played:");  // once per tick, not asserted
        dialog_ = std::make_unique<PlayerDialog>();
        ASSERT_TRUE(ft::StartDialog(*dialog_));
        hwnd_ = dialog_->GetSafeHwnd();
    }

    void TearDown() override {
        if (dialog_ != nullptr) {
            if (!ft::DialogResult(*dialog_)) ft::FinishDialog(*dialog_);
            dialog_.reset();
        }
        EXPECT_EQ(winmm::LiveTimerCount(), 0u);
        EXPECT_EQ(dsound::Live().devices, 0u);
        debug_.reset();
        dsound::ClearFailures();
        dsound::UseSdlDevice();
        winmm::UseRealClock();
    }

    // A mono 16-bit file of `frames` frames whose every sample differs from its neighbours.
    static std::unique_ptr<testsupport::TempFile> MakeFile(DWORD frames, std::uint32_t seed = 1) {
        Bytes samples = testsupport::Pattern(frames * 2, seed);
        return std::make_unique<testsupport::TempFile>(
            testsupport::MakeWav(testsupport::PcmFormat(1, kRate, 16), samples));
    }
    static Bytes SamplesOf(DWORD frames, std::uint32_t seed = 1) {
        return testsupport::Pattern(frames * 2, seed);
    }

    void Open(const testsupport::TempFile& file) {
        ft::QueueFileDialogAnswer(file.Path());
        Click(IDC_OPEN);
    }
    void Click(int id) {
        ft::ClickButton(hwnd_, id);
        ft::ProcessEvents();
    }

    // Simulated time: the device plays what a real one would in each step, then the timers run.
    void Run(DWORD ms) {
        for (DWORD t = 0; t < ms; t += kStepMs) Step();
    }
    void Step() {
        consumed_ += device_->Consume(kRate * kStepMs / 1000);
        winmm::AdvanceClock(kStepMs);
        ft::ProcessEvents();
    }
    // Runs until the dialog has stopped by itself; false when it did not within `limitMs`.
    bool RunUntilStopped(DWORD limitMs) {
        for (DWORD t = 0; t < limitMs; t += kStepMs) {
            if (!Playing()) return true;
            Step();
        }
        return !Playing();
    }

    bool Playing() const { return dialog_->m_uPositionTimer != 0; }
    int SliderPos() const { return static_cast<int>(SendMessageW(Slider(), TBM_GETPOS, 0, 0)); }
    int SliderMax() const {
        return static_cast<int>(SendMessageW(Slider(), TBM_GETRANGEMAX, 0, 0));
    }
    HWND Slider() const { return GetDlgItem(hwnd_, IDC_SLIDER); }
    void SeekTo(int position) { ft::DragSlider(hwnd_, IDC_SLIDER, {position}); }

    // What the device played, as 16-bit mono frames' bytes.
    Bytes Recorded() const {
        std::vector<BYTE> r = device_->Recorded();
        return Bytes(r.begin(), r.end());
    }
    std::vector<std::string> Lines() const { return debug_->Lines(); }
    // Whether a debugger line was `text` exactly, or began with it when `prefix`.
    bool Logged(const std::string& text, bool prefix = false) const {
        return debug_->Logged(text, prefix);
    }
    // The texts of the message boxes shown since the last call.
    static std::vector<std::u16string> MessageBoxes() {
        std::vector<std::u16string> texts;
        for (auto& m : ft::TakeMessageBoxes()) texts.push_back(m.text);
        return texts;
    }

    // Counts the player's calls of its supplier (prefills and refills) from here on; OPEN sets
    // the supplier again, so this follows an Open.
    void CountSupplierReads() {
        reads_ = 0;
        dialog_->m_pSound->SetCallback(
            [](BYTE* d, DWORD wanted, DWORD* delivered, void* user) -> LONG {
                auto* self = static_cast<DialogTest*>(user);
                ++self->reads_;
                return PlayerDialog::SupplySamples(d, wanted, delivered, self->dialog_.get());
            },
            this);
    }
    int SupplierReads() const { return reads_.load(); }

    // `recorded` is `expected` followed only by silence.
    static ::testing::AssertionResult IsThenSilence(const Bytes& recorded, const Bytes& expected) {
        if (recorded.size() < expected.size())
            return ::testing::AssertionFailure() << "recorded " << recorded.size()
                                                 << " bytes, expected at least " << expected.size();
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (recorded[i] != expected[i])
                return ::testing::AssertionFailure() << "first difference at byte " << i;
        for (std::size_t i = expected.size(); i < recorded.size(); ++i)
            if (recorded[i] != 0)
                return ::testing::AssertionFailure() << "not silent at byte " << i;
        return ::testing::AssertionSuccess();
    }

    static Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
        return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to));
    }
    static Bytes Join(const Bytes& a, const Bytes& b) {
        Bytes r = a;
        r.insert(r.end(), b.begin(), b.end());
        return r;
    }

    std::shared_ptr<dsound::VirtualDevice> device_;
    std::unique_ptr<PlayerDialog> dialog_;
    HWND hwnd_ = nullptr;
    std::uint64_t consumed_ = 0;  // frames the device played
    std::atomic<int> reads_{0};

  private:
    std::optional<testsupport::DebugLines> debug_;
};
