// The whole path: supplier, staging block, prefill and timed refills, buffer, device.
#include "tests/audio/player_fixture.h"

namespace {

using PlayerCapture = PlayerTest;

TEST_F(PlayerCapture, DevicePlaysTheStreamBitForBitThenSilence) {
    struct Case {
        const char* what;
        WAVEFORMATEX f;
    } cases[] = {
        {"pcm 8 mono", PcmFormat(1, 11025, 8)},
        {"pcm 16 stereo", PcmFormat(2, 44100, 16)},
        {"pcm 24 stereo", PcmFormat(2, 48000, 24)},
        {"pcm 32 mono", PcmFormat(1, 22050, 32)},
        {"float 32 stereo", PcmFormat(2, 32000, 32, WAVE_FORMAT_IEEE_FLOAT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 7 s run outlasts the 4.7 s source by about 2.3 s, which covers the one second of
        // silence demanded below.
        Start(c.f, 4.7);
        player->Play();
        Run(7000);
        ExpectSourceThenSilence(c.f.nAvgBytesPerSec);
        player->Stop();
        player.reset();
        // The comparison starts at the first recorded byte, so this case's output must be gone
        // before the next format plays.
        device->ClearRecorded();
    }
}

}  // namespace
