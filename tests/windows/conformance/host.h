// What the scenarios need from the machine they run on, one way per platform: a window for the
// sound device's cooperative level and a sound server to play to (under Wine the script that
// runs the test starts one; on Linux the test starts its own), and a trace of what was seen.
#pragma once

#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include "tests/support/pulse_server.h"
#endif

namespace conformance {

#ifdef _WIN32
inline HWND AnyWindow() { return GetDesktopWindow(); }

struct SoundServer {
    bool Skipped() const { return false; }
};
#else
// The stand-in only asks for a window that is there; it never draws to it.
inline HWND AnyWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10)); }

// A private server with one float32 stereo sink at 48 kHz, as the Wine runs have.
struct SoundServer {
    SoundServer() {
        if (!testsupport::PulseServer::Available()) return;
        server = std::make_unique<testsupport::PulseServer>(
            std::vector<testsupport::PulseSink>{{"bt_sink", "float32le", 48000, 2, "", false}});
    }
    bool Skipped() const { return server == nullptr; }
    std::unique_ptr<testsupport::PulseServer> server;
};
#endif

}  // namespace conformance

// One line of the trace both platforms print, so that their runs can be set side by side.
#define CONFORMANCE_TRACE(...)              \
    do {                                    \
        std::printf("trace: " __VA_ARGS__); \
        std::printf("\n");                  \
        std::fflush(stdout);                \
    } while (0)
