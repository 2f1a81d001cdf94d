// The player tells the desktop when its state changed: what the desktop's watcher (the media-player
// bus's, in the program) is shown with no poll behind it, after the window's own controls, a seek
// on its slider and the end of a file on the timer thread. The real dialog on SDL's dummy output,
// on the offscreen platform, with no session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/framework/testing/framework_testing.h"
#include "platform/kernel/debug_output.h"
#include "res/resource.h"
#include "tests/support/riff_builder.h"
#include "ui/PlayerDialog.h"

namespace ft = framework::testing;
using testsupport::TempFile;

namespace {

// Before anything reads the settings or the bus: this run's own folder, and no session bus, so
// the watcher is the test's.
const bool kIsolated = [] {
    std::string t = (std::filesystem::temp_directory_path() / "brevitone-config-XXXXXX").string();
    if (mkdtemp(t.data())) setenv("XDG_CONFIG_HOME", t.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brevitone-test-bus", 1);
    return true;
}();

class DesktopState : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kIsolated);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ft::EnsureApplication();
        m_previousSink = kernel::SetDebugOutputSink([](const std::string&) {});
        m_dialog = std::make_unique<PlayerDialog>();
        ASSERT_TRUE(ft::StartDialog(*m_dialog));
        AfxSetDesktopPlayer(m_dialog->DesktopPlayer());
        ASSERT_TRUE(ft::ProcessEventsUntil([] { return desktop::Live(); }));
        ft::ProcessEvents();
        desktop::SetWatcher([this](const DESKTOPPLAYERSTATE&, const DESKTOPPLAYERSTATE& now) {
            m_seen.push_back(now);
        });
    }
    void TearDown() override {
        desktop::SetWatcher(nullptr);
        AfxSetDesktopPlayer({});
        if (m_dialog && m_dialog->GetSafeHwnd()) {
            m_dialog->OnOK();
            ft::FinishDialog(*m_dialog);
        }
        m_dialog.reset();
        kernel::SetDebugOutputSink(m_previousSink);
    }

    HWND Window() const { return m_dialog->GetSafeHwnd(); }

    // Whether the watcher is shown a state that holds since the last Forget (or the start).
    bool Shown(const std::function<bool(const DESKTOPPLAYERSTATE&)>& holds) {
        return ft::ProcessEventsUntil([&] {
            for (const DESKTOPPLAYERSTATE& s : m_seen)
                if (holds(s)) return true;
            return false;
        });
    }
    // Before an action: what the watcher saw so far is not what the action made it see.
    std::uint64_t Forget() {
        const std::uint64_t seeks = m_seen.empty() ? 0 : m_seen.back().seeks;
        m_seen.clear();
        return seeks;
    }
    bool ShownPlayback(DESKTOPPLAYERSTATE::Playback playback) {
        return Shown([playback](const DESKTOPPLAYERSTATE& s) { return s.playback == playback; });
    }

    std::unique_ptr<PlayerDialog> m_dialog;
    std::vector<DESKTOPPLAYERSTATE> m_seen;
    kernel::DebugSink m_previousSink;
};

TempFile Wav(int frames) {
    WAVEFORMATEX f = testsupport::PcmFormat(2, 44100, 16);
    return TempFile(testsupport::MakeWav(f, testsupport::Pattern(frames * 4, 3)));
}

QString Local(const std::u16string& path) { return QString::fromUtf16(path.data(), path.size()); }

TEST_F(DesktopState, TheWindowsOwnButtonsAreTold) {
    TempFile wav = Wav(44100 * 10);
    desktop::OpenAndPlay(Local(wav.Path()));
    ASSERT_TRUE(ShownPlayback(DESKTOPPLAYERSTATE::Playing));
    const struct {
        int button;
        DESKTOPPLAYERSTATE::Playback after;
    } kClicks[] = {{IDC_PAUSE, DESKTOPPLAYERSTATE::Paused},
                   {IDC_PLAY, DESKTOPPLAYERSTATE::Playing},
                   {IDC_STOP, DESKTOPPLAYERSTATE::Stopped}};
    for (const auto& click : kClicks) {
        Forget();
        ft::ClickButton(Window(), click.button);
        EXPECT_TRUE(ShownPlayback(click.after)) << "after button " << click.button;
    }
    // A stop is no seek.
    EXPECT_EQ(m_seen.back().seeks, 0u);
}

// Each seek asked on the slider is counted, whether playing (the restart comes later) or not.
TEST_F(DesktopState, SeeksOnTheSliderAreToldAndCounted) {
    TempFile wav = Wav(44100 * 10);
    desktop::OpenAndPlay(Local(wav.Path()));
    ASSERT_TRUE(ShownPlayback(DESKTOPPLAYERSTATE::Playing));
    const std::uint64_t before = Forget();
    ft::DragSlider(Window(), IDC_SLIDER, {44100 * 5});
    EXPECT_TRUE(Shown([&](const DESKTOPPLAYERSTATE& s) {
        return s.seeks > before && s.path == wav.Path() && s.heardFrame >= 44100 * 5;
    }));
    Forget();
    ft::ClickButton(Window(), IDC_STOP);
    ASSERT_TRUE(ShownPlayback(DESKTOPPLAYERSTATE::Stopped));
    const std::uint64_t stopped = Forget();
    ft::PressKeyOn(Window(), IDC_SLIDER, ft::Key::End);
    EXPECT_TRUE(Shown([&](const DESKTOPPLAYERSTATE& s) { return s.seeks > stopped; }));
}

// The end of the file comes from the timer thread, with no input to look again after.
TEST_F(DesktopState, TheEndOfAFileIsToldByItself) {
    TempFile wav = Wav(44100 / 5);
    desktop::OpenAndPlay(Local(wav.Path()));
    ASSERT_TRUE(ShownPlayback(DESKTOPPLAYERSTATE::Playing));
    Forget();
    EXPECT_TRUE(ShownPlayback(DESKTOPPLAYERSTATE::Stopped));
}

}  // namespace
