// A private sound server for tests, PulseAudio or PipeWire (pipewire, wireplumber and
// pipewire-pulse with their own session bus): its own runtime directory (mktemp -d), one null
// sink per format so the server converts nothing, and parec taps on the sinks' monitors.
//
//   if (!testsupport::PulseServer::Available()) GTEST_SKIP() << "no pulseaudio/parec";
//   auto sink = testsupport::SinkFor(format);           // "bt_s16le_2ch_44100", WAVE channel order
//   testsupport::PulseServer server({sink});            // the first sink is the default one
//   // PULSE_SERVER=unix:<dir>/native is now set in this process (restored by the destructor),
//   // so libpulse clients (our back-end, paplay, parec) reach this server and no other.
//   testsupport::PulseCapture tap(server, sink);        // parec on sink's monitor, raw, same
//   format
//   ... play ...
//   tap.WaitForBytes(n, 5s); testsupport::Bytes heard = tap.Bytes();
//   server.Kill();      // SIGKILL, as a crash: clients see the connection drop
//   server.Restart();   // the same sinks on the same socket
//   server.Stall(); server.Resume();  // SIGSTOP and SIGCONT: a server that does not answer
//
// PipeWire (ServerKind::PipeWire) mixes in float at one graph rate, the first sink's: a monitor
// gives back 8-, 16- and 24-bit samples at that rate bit for bit, not 32-bit ones. Its clients
// talk to pipewire-pulse: Pid, Stall and Resume are that process's (the graph plays on); its
// taps are PipeWire's own pw-record, which hears the graph whatever pipewire-pulse does.
//
// The null sinks never rewind (norewinds=1) unless a sink asks to: a monitor carries each frame
// once, as it was played, and what a sink had rendered before a flush is heard. Runs as root too
// (--system=no). The daemon runs with HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME in its directory,
// anonymous auth, no D-Bus, no exit on idle. A monitor carries the sink's silence (0x80 for u8,
// zeros otherwise) whenever nothing plays, in real time. The shell twin, for scripts and
// benchmarks, is tests/support/pulse_server.sh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace testsupport {

enum class ServerKind { PulseAudio, PipeWire };
const char* NameOf(ServerKind kind);  // "PulseAudio", "PipeWire"

struct PulseSink {
    std::string name;       // sink name; its monitor source is name + ".monitor"
    std::string format;     // PulseAudio sample format: u8, s16le, s24le, s32le, float32le
    unsigned rate = 44100;  // frames per second
    unsigned channels = 2;
    std::string channelMap;  // comma-separated PulseAudio positions; empty: the server's default
    // The sink may take back what it rendered ahead, as a sound card's does: then a monitor
    // misses the first milliseconds after a start and hears again what a cork took back.
    bool rewinds = false;
};

// The PulseAudio sample format of a PCM or IEEE-float WAVE format ("" when it has none).
std::string PulseFormatOf(const WAVEFORMATEX& format);
// The positions of the first `channels` WAVE speaker bits in order (FL FR FC LFE BL BR FLC FRC
// BC SL SR TC TFL TFC TFR TBL TBC TBR, then aux0...); "mono" for one channel.
std::string WaveChannelMap(unsigned channels);
// A sink in the format's own sample format, rate and WAVE channel order, named after them.
PulseSink SinkFor(const WAVEFORMATEX& format);

class PulseServer {
  public:
    // The server's programs and parec are on PATH (tests skip when not).
    static bool Available(ServerKind kind = ServerKind::PulseAudio);

    // Starts the server and waits until it answers with its sinks (throws std::runtime_error
    // when it does not within 10 s). exportEnv: set PULSE_SERVER in this process.
    explicit PulseServer(std::vector<PulseSink> sinks, bool exportEnv = true,
                         ServerKind kind = ServerKind::PulseAudio);
    ~PulseServer();  // kills the server, restores PULSE_SERVER, removes the directory
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    ServerKind Kind() const { return kind_; }
    const std::string& Dir() const { return dir_; }
    // "unix:<dir>/native" (PipeWire: <dir>/pulse/native), what PULSE_SERVER holds.
    const std::string& Address() const { return address_; }
    const std::vector<PulseSink>& Sinks() const { return sinks_; }
    pid_t Pid() const { return pid_; }  // the process clients talk to; 0 when not running
    bool Running() const { return pid_ != 0; }

    void Kill(int signal = 9);  // sends the signal to the server's processes and reaps them
    void Restart();             // Kill if running, then start again with the same sinks
    // SIGSTOP and SIGCONT to the process clients talk to: it answers nothing between.
    void Stall();
    void Resume();
    // Runs pactl against this server with the given arguments; its stdout (throws on failure).
    std::string Pactl(const std::string& args) const;
    // The daemon's log so far (its stderr).
    std::string Log() const;
    // The properties of the first playback stream (empty: none), with its client's.
    std::vector<std::pair<std::string, std::string>> PlaybackStreamProperties() const;
    // Ends every playback stream, as a sound settings panel's "kill" does; how many it ended.
    int KillPlaybackStreams() const;

  private:
    void Start();
    void StartPipeWire();
    void WaitForSocket(const std::string& path, pid_t pid, const char* what);

    ServerKind kind_;
    std::vector<PulseSink> sinks_;
    std::string dir_;
    std::string address_;
    pid_t pid_ = 0;
    std::vector<pid_t> others_;  // PipeWire: pipewire and wireplumber behind pipewire-pulse
    pid_t bus_ = 0;              // PipeWire: the session bus, for the server's whole life
    bool stalled_ = false;
    bool exported_ = false;
    bool hadPrevious_ = false;
    std::string previous_;
};

// parec (PipeWire: pw-record) on a sink's monitor in the sink's own format, raw, low latency;
// every read is kept with the time it arrived.
class PulseCapture {
  public:
    struct Read {
        std::chrono::steady_clock::time_point at;
        std::size_t end;  // bytes captured once this read was in
    };

    PulseCapture(const PulseServer& server, const PulseSink& sink, unsigned latencyMs = 10);
    ~PulseCapture();  // Stop
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Waits until the monitor delivers data (parec connected and recording); false on timeout.
    bool WaitStarted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until at least `bytes` are captured in total; false on timeout or when parec ended.
    bool WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout);
    std::vector<std::uint8_t> Bytes() const;
    std::size_t Size() const;
    std::vector<Read> Reads() const;
    // The time the byte at `offset` arrived (the first read that contained it).
    std::chrono::steady_clock::time_point ArrivalOf(std::size_t offset) const;
    // Ends parec (a tap on a killed server ends by itself) and joins the reader.
    void Stop();

  private:
    void ReadLoop();

    pid_t pid_ = 0;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::vector<std::uint8_t> bytes_;
    std::vector<Read> reads_;
    bool ended_ = false;
};

}  // namespace testsupport
