// The device interface behind the sound stand-in: one back-end per file (the sound server, SDL,
// and the tests' virtual device), chosen process-wide. A back-end plays in the stream's own
// format; it never mixes, converts or scales.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/kernel/debug_output.h"
#include "platform/wintypes.h"

// The stand-in's own reason (DirectSoundErrorText hands it to the program): why the calling
// thread's last failing call into the sound stand-in failed, for a person;
// empty when it gave no reason. The codes and texts callers meet:
// - DirectSoundCreate, DSERR_NODRIVER: no output answered ("no sound server: ..." when SDL is
//   not tried, "SDL has no sound output: <SDL's reason>").
// - primary SetFormat, DSERR_BADFORMAT: the format is not playable ("the format is not one the
//   output plays (...)"), "the output takes at most N channels" (server 32, SDL 8), "the output
//   takes at most N frames a second" (server 384000, libpulse's limit; SDL 768000), "the sound
//   server does not take this format".
// - primary SetFormat, DSERR_NODRIVER: the output exists but cannot be opened ("the output could
//   not be opened: <SDL's reason>", e.g. SDL's disk output to a path it cannot write), or "the
//   sound server went away".
// - secondary CreateSoundBuffer, DSERR_INVALIDPARAM: "the buffer size is not whole frames
//   between 4 bytes and 24576000 bytes (...)", whatever the output: what a header can make the
//   stand-in hold is bounded.
// - GetCurrentPosition, Lock and Play once the output is lost, DSERR_NODRIVER, for good: "the
//   sound server went away", "the sound server ended the stream (removed from the sound
//   settings?)", "the sound server does not answer" (the stream not made within two seconds of
//   the open: stopped or stuck; nothing waited for it), "the sound server refused the stream:
//   <the server's reason>" and "no sound server: <its reason>" (said after the open, which only
//   asked), "the output device went away (SDL's disk output: ...)".
// - injected failures (tests): "injected failure".
std::u16string DirectSoundGetErrorText();

namespace dsound {

// Runs on the device's thread: writes `frames` whole frames, in the output's format, to dest.
// For 24-bit streams it may also offer the same frames with each sample widened to 32 bits (the
// low byte 0), written straight into a back-end's stream that wants them so.
class RenderProc {
  public:
    using Proc = std::function<void(BYTE* dest, DWORD frames)>;
    RenderProc() = default;
    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, RenderProc>) RenderProc(F native)
        : native_(std::move(native)) {}  // converts as std::function does
    RenderProc(Proc native, Proc widened)
        : native_(std::move(native)), widened_(std::move(widened)) {}

    void operator()(BYTE* dest, DWORD frames) const { native_(dest, frames); }
    bool CanWiden() const { return static_cast<bool>(widened_); }
    void Widened(BYTE* dest, DWORD frames) const { widened_(dest, frames); }

  private:
    Proc native_;
    Proc widened_;
};

// What an output plays from: the device's playing buffer. Frames are counted from the output's
// last Flush (or its opening).
struct Source {
    // Outputs that hear what they render at once (SDL, the virtual device): writes the frames at
    // the play cursor and moves it on, silence when nothing plays.
    RenderProc render;
    // Outputs that play behind what they send (the sound server), under their own lock:
    // writes at most `frames` frames from the write position on and moves it; returns how many
    // (0 when nothing plays, or the next frames were sent once and the client has not written
    // them since: the output then sends nothing until Written or more is heard).
    std::function<DWORD(BYTE* dest, DWORD frames)> send;
    // `frames` frames since the last Flush have been heard (exact: measured while halted, so it
    // may move back); returns the frames from there to the next notification offset, 0 if none.
    std::function<std::uint64_t(std::uint64_t frames, bool exact)> heard;
    // Writes the frames [from, from + frames) as the buffer holds them now (already sent once).
    std::function<void(std::uint64_t from, BYTE* dest, DWORD frames)> resend;
    // The output is gone for good (the server went away, the device was removed): why.
    std::function<void(const std::u16string& why)> lost;
};

// One open output stream. Created halted; destroying it closes the stream and returns only once
// the source is no longer used, within a bounded moment whatever the rate.
class Output {
  public:
    virtual ~Output() = default;
    virtual void Start() = 0;
    // Halts at once, keeping what was sent but not yet heard.
    virtual void Pause() = 0;
    // Drops what was sent but not yet heard; `reposition` runs while nothing renders, and the
    // next frame rendered is frame 0 again.
    virtual void Flush(const std::function<void()>& reposition) { reposition(); }
    // Frames [from, from + frames), already sent, changed in the buffer: send them again.
    virtual void Rewritten(std::uint64_t /*from*/, std::uint64_t /*frames*/) {}
    // The buffer was written where the output has not sent yet: what Source::send held back
    // (a stretch sent once and not written since) may go now.
    virtual void Written() {}
    // The latest heard position now (outputs that play behind what they send).
    virtual void Refresh() {}
    // false once the output is gone; the reason went to Source::lost.
    virtual bool Alive() { return true; }
};

// What a back-end plays at most. Formats beyond it are refused before anything is allocated.
struct Limits {
    DWORD maxRate = 768000;
    WORD maxChannels = 8;
};

// A connection to the output device, held by one IDirectSound for its whole life.
class Session {
  public:
    virtual ~Session() = default;
    virtual Limits limits() const { return {}; }
    // On failure returns null and sets the reason (SetErrorText) and *hr: DSERR_BADFORMAT when
    // the format is refused, DSERR_NODRIVER when the output cannot be opened at all. An output
    // may return before the device has answered (the sound server): a refusal then comes later,
    // as a loss (Source::lost), and until the device is ready what is asked is kept and nothing
    // is heard.
    virtual std::unique_ptr<Output> Open(const WAVEFORMATEX& format, Source source,
                                         HRESULT* hr) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Null when there is no output device (the reason in SetErrorText). The sound server's
    // waits only for its socket: one that is there but stopped is found at once, and its
    // outputs are lost two seconds later if it still does not answer.
    virtual std::unique_ptr<Session> Connect() = 0;
    // After a Connect that returned null: a server was there but did not take the connection
    // within two seconds, so other outputs that reach it would wait on it too.
    virtual bool Unanswered() const { return false; }
};

std::shared_ptr<Backend> CurrentBackend();
// null: the default choice (SDL when SDL_AUDIODRIVER is set, else the server, else SDL).
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> MakeSdlBackend();
std::shared_ptr<Backend> MakePulseBackend();

// The program's name and app id (SetProgramIdentity): the server's client and, before any file
// names one, its streams. Empty: libpulse's own default (the process's name).
void SetProgramName(std::string name, std::string appId);

// The calling thread's reason for DirectSoundGetErrorText.
void SetErrorText(std::u16string why);

namespace detail {
// What the SDL back-end's callback does with one period of `len` bytes of the device's stream:
// renders whole frames of outFrameBytes, 24-bit samples widened to 32 bits (in one pass when the
// render offers it, else in place after). Apart from the callback so that it can be measured
// without a sound card.
void RenderSdlPeriod(const RenderProc& render, bool widen24, DWORD outFrameBytes, BYTE* stream,
                     std::size_t len);
// Copies `samples` 3-byte samples from `from` to 4-byte ones at `to` (low byte 0); the two do not
// overlap. Reads nothing past the samples.
void WidenCopy(BYTE* to, const BYTE* from, std::size_t samples);
// Widens, in place, the `samples` 3-byte samples at the front of `stream` to 4-byte ones.
void WidenInPlace(BYTE* stream, std::size_t samples);
}  // namespace detail

}  // namespace dsound
