// The real dialog, reader and player in real time on a private sound server, PulseAudio or
// PipeWire (the test's parameter): the sound goes through the program's default output choice to
// a null sink in the file's format, and a parec tap on the sink's monitor hears what a person
// would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/testing/dsound_testing.h"
#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"
#include "res/resource.h"
#include "tests/sound_server/frame_numbers.h"
#include "tests/support/debug_lines.h"
#include "tests/support/pulse_server.h"
#include "tests/support/riff_builder.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;

class ServerTest : public ::testing::TestWithParam<testsupport::ServerKind> {
  protected:
    bool OnPipeWire() const { return GetParam() == testsupport::ServerKind::PipeWire; }
    // The sinks the server offers, one per format a test plays; the first is the default.
    void StartServer(const std::vector<WAVEFORMATEX>& formats) {
        if (!testsupport::PulseServer::Available(GetParam()))
            GTEST_SKIP() << testsupport::NameOf(GetParam()) << " or parec missing";
        for (const auto& f : formats) sinks_.push_back(testsupport::SinkFor(f));
        server_ = std::make_unique<testsupport::PulseServer>(sinks_, true, GetParam());
        // The program's own choice of output: the server whenever one answers.
        unsetenv("SDL_AUDIODRIVER");
        dsound::UseSdlDevice();
        ft::EnsureApplication();
        debug_.emplace("Samples Played:");
        dialog_ = std::make_unique<PlayerDialog>();
        ASSERT_TRUE(ft::StartDialog(*dialog_));
        hwnd_ = dialog_->GetSafeHwnd();
    }

    void TearDown() override {
        if (server_ != nullptr) server_->Resume();
        if (dialog_ != nullptr) {
            if (!ft::DialogResult(*dialog_)) ft::FinishDialog(*dialog_);
            dialog_.reset();
        }
        taps_.clear();
        debug_.reset();
        server_.reset();
    }

    const testsupport::PulseSink& SinkOf(const WAVEFORMATEX& f) const {
        for (const auto& s : sinks_)
            if (s.name == testsupport::SinkFor(f).name) return s;
        throw std::runtime_error("no sink for the format");
    }
    // A tap on the format's sink, recording before anything plays.
    testsupport::PulseCapture& Tap(const WAVEFORMATEX& f) {
        taps_.push_back(std::make_unique<testsupport::PulseCapture>(*server_, SinkOf(f)));
        EXPECT_TRUE(taps_.back()->WaitStarted());
        return *taps_.back();
    }
    // Ends the tap once the sound has ended there, however late the monitor delivers it on a
    // loaded machine: `last` (the bytes of the file's last frames, when it played to its end)
    // has arrived and a quarter second of silence follows the last sound. After 5 s it ends the
    // tap anyway, and the test's checks say what is missing.
    void StopTap(testsupport::PulseCapture& tap, const WAVEFORMATEX& f,
                 const soundtest::Bytes& last = {}) {
        const BYTE silence = f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 8 ? 0x80 : 0;
        const std::size_t quiet = f.nAvgBytesPerSec / 4;
        std::size_t seen = 0;
        WaitUntil(
            [&] {
                if (tap.Size() == seen) return false;
                const soundtest::Bytes heard = tap.Bytes();
                seen = heard.size();
                auto sound = std::find_if(heard.rbegin(), heard.rend(),
                                          [&](BYTE b) { return b != silence; });
                if (static_cast<std::size_t>(sound - heard.rbegin()) < quiet) return false;
                return last.empty() || std::search(heard.begin(), heard.end(), last.begin(),
                                                   last.end()) != heard.end();
            },
            5'000);
        tap.Stop();
    }
    // Makes the format's sink the default one, where the player opens its stream.
    void UseSink(const WAVEFORMATEX& f) { server_->Pactl("set-default-sink " + SinkOf(f).name); }

    static std::unique_ptr<testsupport::TempFile> MakeFile(const WAVEFORMATEX& f,
                                                           const soundtest::Bytes& samples) {
        return std::make_unique<testsupport::TempFile>(testsupport::MakeWav(f, samples));
    }

    void Open(const testsupport::TempFile& file) {
        ft::QueueFileDialogAnswer(file.Path());
        Click(IDC_OPEN);
    }
    void Click(int id) {
        ft::ClickButton(hwnd_, id);
        ft::ProcessEvents();
    }
    void SeekTo(int position) { ft::DragSlider(hwnd_, IDC_SLIDER, {position}); }
    // A drag to `position` whose thumb rests there `ms` before the release.
    void DragAndRest(int position, int ms) {
        ft::DragSlider(hwnd_, IDC_SLIDER, {position}, [&] { Wait(ms); });
    }

    // Real time goes by with the window's events running, as in the program's modal loop.
    void Wait(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            ft::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool WaitUntil(const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            ft::ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The player plays (it halts at the end of the file, on Pause, Stop and a lost output); its
    // own lock makes this safe against the timer thread.
    bool Playing() const { return dialog_->m_pSound != nullptr && dialog_->m_pSound->IsPlaying(); }

    std::vector<std::string> Lines() const {
        return debug_ ? debug_->Lines() : std::vector<std::string>{};
    }
    bool Logged(const std::string& text) const { return debug_ && debug_->Logged(text); }

    std::unique_ptr<testsupport::PulseServer> server_;
    std::vector<testsupport::PulseSink> sinks_;
    std::vector<std::unique_ptr<testsupport::PulseCapture>> taps_;
    std::unique_ptr<PlayerDialog> dialog_;
    HWND hwnd_ = nullptr;

  private:
    std::optional<testsupport::DebugLines> debug_;
};

// What a tap of CountingStereo16 frames heard: runs of consecutive frame numbers, silence
// skipped.
struct Heard {
    std::uint32_t first, last;
    bool operator==(const Heard&) const = default;
};
inline std::vector<Heard> HeardRuns(const soundtest::Bytes& tap) {
    std::vector<Heard> runs;
    for (std::size_t i = 0; i + 4 <= tap.size(); i += 4) {
        auto n = soundtest::CountingFrame(&tap[i]);
        if (!n) continue;
        if (!runs.empty() && *n == runs.back().last + 1)
            runs.back().last = *n;
        else
            runs.push_back({*n, *n});
    }
    return runs;
}
inline std::ostream& operator<<(std::ostream& os, const Heard& r) {
    return os << "[" << r.first << ", " << r.last << "]";
}

// Tests whose precision a loaded machine's PipeWire does not keep (its graph plays, flushes and
// drops in whole quanta when late) run on PulseAudio alone.
#define PULSEAUDIO_TEST_SUITE(suite)                                                 \
    INSTANTIATE_TEST_SUITE_P(Servers, suite,                                         \
                             ::testing::Values(testsupport::ServerKind::PulseAudio), \
                             [](const auto& info) { return testsupport::NameOf(info.param); })
#define SERVER_TEST_SUITE(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Servers, suite,                                                                            \
        ::testing::Values(testsupport::ServerKind::PulseAudio, testsupport::ServerKind::PipeWire), \
        [](const auto& info) { return testsupport::NameOf(info.param); })
