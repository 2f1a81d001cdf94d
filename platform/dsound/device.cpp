// IDirectSound, its buffers and notifications over one output of the current back-end.
//
// Locks, in this order: `control` serialises everything done to the output (open, start, pause,
// flush, resend); a back-end's own lock (the server's main loop) comes next, the one its thread
// holds while it renders; `data` guards every buffer's bytes, cursors and notifications and is
// the only lock of ours the device thread takes. `reason` is a leaf.
//
// Positions: the output counts frames from its last flush. `rendered` frames have gone to it,
// `heard` of them have been heard; a buffer's play cursor follows `heard`, its write cursor
// `rendered`. Outputs that hear what they render keep the two equal.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/dsound/seams.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/events.h"

namespace dsound {
namespace {

std::atomic<FailurePlan*> failurePlan{nullptr};
std::atomic<ObjectHook> objectHook{nullptr};

bool ShouldFail(Step step) {
    FailurePlan* plan = failurePlan.load();
    return plan != nullptr && plan->Fails(step);
}

void Count(Kind kind, int delta) {
    if (ObjectHook hook = objectHook.load()) hook(kind, delta);
}

thread_local std::u16string lastError;

// Returns hr, leaving why as the calling thread's reason.
HRESULT Fail(HRESULT hr, std::u16string why) {
    lastError = std::move(why);
    return hr;
}

std::mutex backendLock;
std::shared_ptr<Backend> backend;

BYTE SilenceOf(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 8 ? 0x80 : 0x00;
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
           a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample;
}

// Only the fixed 18 bytes exist behind the pointer we are given: read no more.
WAVEFORMATEX ReadFormat(LPCWAVEFORMATEX p) {
    WAVEFORMATEX f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

const char16_t kFormatText[] =
    u"the format is not one the output plays (PCM of 8, 16, 24 or 32 bits or 32-bit float, "
    u"block and byte rate matching channels, bits and rate)";

// A format the stand-in refuses, with why; DS_OK when it may play.
HRESULT CheckFormat(const WAVEFORMATEX& f, const Limits& limits) {
    if (!IsPlayableFormat(f)) return Fail(DSERR_BADFORMAT, kFormatText);
    if (f.nChannels > limits.maxChannels)
        return Fail(DSERR_BADFORMAT, u"the output takes at most " +
                                         kernel::FromUtf8(std::to_string(limits.maxChannels)) +
                                         u" channels");
    if (f.nSamplesPerSec > limits.maxRate)
        return Fail(DSERR_BADFORMAT, u"the output takes at most " +
                                         kernel::FromUtf8(std::to_string(limits.maxRate)) +
                                         u" frames a second");
    return DS_OK;
}

// What a header can make us hold: a buffer's bytes, and a copy of a range while it is locked.
// Two seconds of 8 channels of 32 bits at 384 kHz; a format that needs more is refused.
constexpr DWORD kMostBufferBytes = 2u * 384000 * 8 * 4;
static_assert(kMostBufferBytes <= DSBSIZE_MAX);
const char16_t kBufferSizeText[] =
    u"the buffer size is not whole frames between 4 bytes and 24576000 bytes (two seconds of 8 "
    u"channels of 32 bits at 384 kHz)";

class Buffer;

class Device final : public IDirectSound {
  public:
    explicit Device(std::unique_ptr<Session> s) : session_(std::move(s)) {
        limits_ = session_->limits();
        Count(Kind::Device, +1);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return DSERR_INVALIDPARAM;
        *object = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IDirectSound)) return DSERR_NOINTERFACE;
        AddRef();
        *object = static_cast<IDirectSound*>(this);
        return DS_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, void* outer) override;

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (ShouldFail(Step::CooperativeLevel)) return Fail(DSERR_GENERIC, u"injected failure");
        if (window == nullptr || level < DSSCL_NORMAL || level > 4)
            return Fail(DSERR_INVALIDPARAM, u"no window or no such level");
        level_.store(level);
        return DS_OK;
    }

    // Primary SetFormat: the output now runs in this format.
    HRESULT SetOutputFormat(const WAVEFORMATEX& f);
    // Opens the output in f when none is open yet; otherwise f must be the output's format.
    HRESULT RequireOutputFormat(const WAVEFORMATEX& f);

    void StartOutput() {
        std::lock_guard c(control_);
        if (output_) output_->Start();
    }
    void PauseOutput() {
        std::lock_guard c(control_);
        if (output_) output_->Pause();
    }
    // The freshest heard position, and whether the output is still there.
    void Poll() {
        std::lock_guard c(control_);
        if (output_) {
            output_->Refresh();
            output_->Alive();
        }
    }
    void Flush(const std::function<void()>& reposition) {
        std::lock_guard c(control_);
        if (output_)
            output_->Flush(reposition);
        else
            reposition();
    }
    struct Run {
        std::uint64_t from, frames;
    };
    void Resend(const std::vector<Run>& runs) {
        std::lock_guard c(control_);
        if (output_)
            for (const Run& r : runs) output_->Rewritten(r.from, r.frames);
    }
    void Written() {
        std::lock_guard c(control_);
        if (output_) output_->Written();
    }

    // DSERR_NODRIVER with the reason once the output is gone.
    HRESULT CheckLost() {
        if (!lost_.load()) return DS_OK;
        std::lock_guard r(reasonLock_);
        return Fail(DSERR_NODRIVER, reason_);
    }

    DWORD level() const { return level_.load(); }
    const Limits& limits() const { return limits_; }
    std::mutex& data() { return data_; }
    // Under data():
    Buffer*& playing() { return playing_; }
    Buffer*& last() { return last_; }
    std::uint64_t& rendered() { return rendered_; }
    std::uint64_t& heard() { return heard_; }

  private:
    ~Device() {
        {
            std::lock_guard c(control_);
            SetOutput(nullptr);
        }
        session_.reset();
        Count(Kind::Device, -1);
    }
    void SetOutput(std::unique_ptr<Output> o) {  // under control_
        if (output_) Count(Kind::Output, -1);
        output_.reset();
        output_ = std::move(o);
        if (output_) Count(Kind::Output, +1);
    }
    HRESULT OpenOutput(const WAVEFORMATEX& f);  // under control_

    // Device thread.
    void Render(BYTE* dest, DWORD frames, bool widen24);
    DWORD Send(BYTE* dest, DWORD frames);
    std::uint64_t Heard(std::uint64_t frames, bool exact);
    void Reread(std::uint64_t from, BYTE* dest, DWORD frames);
    void MarkLost(const std::u16string& why) {
        std::lock_guard r(reasonLock_);
        if (lost_.load()) return;
        reason_ = why;
        lost_.store(true);
    }
    Source MakeSource(const WAVEFORMATEX& f) {
        Source s;
        auto native = [this](BYTE* dest, DWORD frames) { Render(dest, frames, false); };
        if (f.wBitsPerSample != 24)
            s.render = RenderProc(native);
        else
            s.render = RenderProc(native,
                                  [this](BYTE* dest, DWORD frames) { Render(dest, frames, true); });
        s.send = [this](BYTE* dest, DWORD frames) { return Send(dest, frames); };
        s.heard = [this](std::uint64_t frames, bool exact) { return Heard(frames, exact); };
        s.resend = [this](std::uint64_t from, BYTE* dest, DWORD frames) {
            Reread(from, dest, frames);
        };
        s.lost = [this](const std::u16string& why) { MarkLost(why); };
        return s;
    }

    std::atomic<ULONG> refs_{1};
    std::atomic<DWORD> level_{0};
    std::unique_ptr<Session> session_;
    Limits limits_;

    std::mutex control_;
    std::unique_ptr<Output> output_;  // under control_
    WAVEFORMATEX outputFormat_{};     // under control_
    std::size_t secondaries_ = 0;     // under control_

    std::mutex data_;
    Buffer* playing_ = nullptr;  // the one secondary the device plays
    Buffer* last_ = nullptr;     // the secondary whose frames the output holds
    DWORD frameBytes_ = 0;       // the output's, for the device thread
    BYTE silence_ = 0;
    std::uint64_t rendered_ = 0;
    std::uint64_t heard_ = 0;

    std::atomic<bool> lost_{false};
    std::mutex reasonLock_;
    std::u16string reason_;  // under reasonLock_

    friend class Buffer;
};

class Notify;

class Buffer final : public IDirectSoundBuffer {
  public:
    Buffer(Device* device, bool primary, DWORD flags, const WAVEFORMATEX& f, DWORD size)
        : device_(device), primary_(primary), flags_(flags), format_(f) {
        device_->AddRef();
        if (!primary_) {
            bytes_.assign(size, SilenceOf(f));
            sent_.assign(size / f.nBlockAlign, 0);
        }
        Count(Kind::Buffer, +1);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        if (primary_) return Fail(DSERR_INVALIDCALL, u"the primary buffer has no cursor");
        device_->Poll();
        if (HRESULT hr = device_->CheckLost(); FAILED(hr)) {
            // Where the sound ended, for a player that goes on from there.
            std::lock_guard d(device_->data());
            if (play) *play = cursor_;
            return hr;
        }
        std::lock_guard d(device_->data());
        if (play) *play = cursor_;
        if (write) *write = cursor_;
        return DS_OK;
    }

    HRESULT SetFormat(LPCWAVEFORMATEX format) override {
        if (ShouldFail(Step::PrimarySetFormat)) return Fail(DSERR_GENERIC, u"injected failure");
        if (!primary_) return Fail(DSERR_INVALIDCALL, u"only the primary buffer takes a format");
        if (format == nullptr) return Fail(DSERR_INVALIDPARAM, u"no format");
        if (device_->level() < DSSCL_PRIORITY)
            return Fail(DSERR_PRIOLEVELNEEDED, u"the priority level is needed");
        WAVEFORMATEX f = ReadFormat(format);
        if (HRESULT hr = CheckFormat(f, device_->limits()); FAILED(hr)) return hr;
        HRESULT hr = device_->SetOutputFormat(f);
        if (SUCCEEDED(hr)) format_ = f;
        return hr;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** region1, LPDWORD bytes1, void** region2,
                 LPDWORD bytes2, DWORD flags) override {
        if (ShouldFail(Step::Lock)) return Fail(DSERR_GENERIC, u"injected failure");
        if (primary_) return Fail(DSERR_INVALIDCALL, u"the primary buffer cannot be locked");
        if (HRESULT hr = device_->CheckLost(); FAILED(hr)) return hr;
        if (region1 == nullptr || bytes1 == nullptr) return Fail(DSERR_INVALIDPARAM, u"no region");
        const DWORD size = static_cast<DWORD>(bytes_.size());
        std::unique_lock d(device_->data());
        if (locked_) return Fail(DSERR_INVALIDCALL, u"the buffer is locked already");
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = cursor_;
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size)
            return Fail(DSERR_INVALIDPARAM, u"the range is outside the buffer");
        DWORD first = std::min(bytes, size - offset);
        DWORD second = bytes - first;
        if (second > 0 && (region2 == nullptr || bytes2 == nullptr))
            return Fail(DSERR_INVALIDPARAM, u"the range wraps and no second region was asked");

        // The caller writes a private copy of the range; Unlock commits it under the lock. While
        // locked_ only this lock's holder writes bytes_, so the copy is made outside data().
        if (shadowSize_ < bytes) {
            shadow_.reset(new (std::nothrow) BYTE[bytes]);
            shadowSize_ = shadow_ ? bytes : 0;
            if (!shadow_) return Fail(DSERR_OUTOFMEMORY, u"out of memory for the locked range");
        }
        locked_ = true;
        lockOffset_ = offset;
        lockFirst_ = first;
        lockSecond_ = second;
        BYTE* copy = shadow_.get();
        d.unlock();
        std::memcpy(copy, bytes_.data() + offset, first);
        std::memcpy(copy + first, bytes_.data(), second);
        *region1 = copy;
        *bytes1 = first;
        if (region2) *region2 = second > 0 ? copy + first : nullptr;
        if (bytes2) *bytes2 = second;
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        if (primary_) return DS_OK;  // the device runs whenever a secondary plays
        device_->Poll();
        if (HRESULT hr = device_->CheckLost(); FAILED(hr)) return hr;
        {
            std::lock_guard d(device_->data());
            Buffer*& current = device_->playing();
            if (current != nullptr && current != this)
                return Fail(DSERR_ALLOCATED, u"another buffer plays (nothing is mixed)");
            current = this;
            device_->last() = this;
            playing_ = true;
            ended_ = false;
            looping_ = (flags & DSBPLAY_LOOPING) != 0;
        }
        device_->StartOutput();
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override {
        if (primary_) return Fail(DSERR_INVALIDCALL, u"the primary buffer has no cursor");
        if (position >= bytes_.size()) return Fail(DSERR_INVALIDPARAM, u"outside the buffer");
        const DWORD at = position - position % format_.nBlockAlign;
        // What the output holds from the old position must not be heard.
        device_->Flush([this, at] {
            std::lock_guard d(device_->data());
            cursor_ = write_ = at;
            ended_ = false;
            if (device_->last() == this) device_->rendered() = device_->heard() = 0;
            ForgetSent();
        });
        return DS_OK;
    }

    HRESULT Stop() override {
        if (primary_) return DS_OK;
        bool wasCurrent;
        {
            std::lock_guard d(device_->data());
            playing_ = false;
            wasCurrent = device_->playing() == this;
            if (wasCurrent) device_->playing() = nullptr;
        }
        if (wasCurrent) device_->PauseOutput();
        return DS_OK;
    }

    HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2) override {
        if (primary_) return Fail(DSERR_INVALIDCALL, u"the primary buffer cannot be locked");
        std::vector<Device::Run> resend;
        bool fresh = false;
        {
            std::lock_guard d(device_->data());
            if (!locked_) return Fail(DSERR_INVALIDCALL, u"the buffer is not locked");
            BYTE* expected2 = lockSecond_ > 0 ? shadow_.get() + lockFirst_ : nullptr;
            if (region1 != shadow_.get() || bytes1 > lockFirst_ ||
                (region2 != nullptr && region2 != expected2) ||
                bytes2 > (region2 ? lockSecond_ : 0))
                return Fail(DSERR_INVALIDPARAM, u"not the regions Lock gave");
            std::memcpy(bytes_.data() + lockOffset_, region1, bytes1);
            if (bytes2 > 0) std::memcpy(bytes_.data(), region2, bytes2);
            // A copy of more than half the buffer (a whole-buffer clear) is not kept.
            if (shadowSize_ > bytes_.size() / 2) {
                shadow_.reset();
                shadowSize_ = 0;
            }
            locked_ = false;
            MarkWritten(lockOffset_, lockOffset_ + bytes1);
            MarkWritten(0, bytes2);
            fresh = device_->last() == this && (bytes1 > 0 || bytes2 > 0);
            if (device_->last() == this) {
                InFlight(lockOffset_, lockOffset_ + bytes1, resend);
                InFlight(0, bytes2, resend);
                KeepSent(resend);
            }
        }
        // Sent already, not yet heard: the output must play what the buffer holds now.
        if (!resend.empty()) device_->Resend(resend);
        if (fresh) device_->Written();
        return DS_OK;
    }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
        if (ShouldFail(Step::SetNotificationPositions))
            return Fail(DSERR_GENERIC, u"injected failure");
        if (count > 0 && positions == nullptr) return Fail(DSERR_INVALIDPARAM, u"no positions");
        for (DWORD i = 0; i < count; ++i)
            if (positions[i].dwOffset >= bytes_.size() || positions[i].hEventNotify == nullptr)
                return Fail(DSERR_INVALIDPARAM, u"an offset outside the buffer or no event");
        std::lock_guard d(device_->data());
        if (playing_) return Fail(DSERR_INVALIDCALL, u"the buffer plays");
        notifications_.assign(positions, positions + count);
        return DS_OK;
    }

    // Device thread, under data(), outputs that hear what they render: plays `bytes` bytes of
    // the buffer into dest, moving both cursors on and setting the event of every notification
    // offset passed. widen24: dest takes each 3-byte sample as 4 bytes.
    void RenderLocked(BYTE* dest, std::size_t bytes, bool widen24 = false) {
        const DWORD size = static_cast<DWORD>(bytes_.size());
        while (bytes > 0 && playing_) {
            DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes, size - cursor_));
            if (widen24) {
                detail::WidenCopy(dest, bytes_.data() + cursor_, n / 3);
                dest += n / 3 * 4;
            } else {
                std::memcpy(dest, bytes_.data() + cursor_, n);
                dest += n;
            }
            Advance(n);
            bytes -= n;
        }
        write_ = cursor_;
        std::memset(dest, SilenceOf(format_), widen24 ? bytes / 3 * 4 : bytes);
    }

    // Device thread, under data(), outputs that play behind: copies at most `frames` frames
    // from the write cursor on, moving it; a buffer played once stops at its end. It stops too
    // at a stretch sent once and not written since, while its client still writes: that one
    // would be heard twice, or the client's refill sent again (a server's rewind).
    DWORD SendLocked(BYTE* dest, DWORD frames) {
        const DWORD size = static_cast<DWORD>(bytes_.size());
        const DWORD B = format_.nBlockAlign;
        // A client that wrote nothing for a whole pass heard plays its buffer round as it is.
        const std::uint64_t pass = size / B;
        const bool asItIs = device_->heard() >= heardAtWrite_ + pass;
        DWORD done = 0;
        while (done < frames && !ended_) {
            const DWORD at = write_ / B;
            DWORD n = std::min<DWORD>(frames - done, (size - write_) / B);
            if (!asItIs) {
                const auto* flags = sent_.data() + at;
                n = static_cast<DWORD>(std::find(flags, flags + n, 1) - flags);
                if (n == 0) break;
            }
            std::memcpy(dest + std::size_t{done} * B, bytes_.data() + write_, std::size_t{n} * B);
            std::memset(sent_.data() + at, 1, n);
            done += n;
            write_ += n * B;
            if (write_ == size) {
                write_ = 0;
                if (!looping_) ended_ = true;
            }
        }
        return done;
    }

    // Under data(): the play cursor moves on by `bytes`, setting the events it passes. heard:
    // the bytes were sent while the buffer played, so they move it even once it has stopped.
    void Advance(std::uint64_t bytes, bool heard = false) {
        const DWORD size = static_cast<DWORD>(bytes_.size());
        while (bytes > 0 && (playing_ || heard)) {
            DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(bytes, size - cursor_));
            const DWORD again = static_cast<DWORD>(std::min<std::uint64_t>(passed_, n));
            passed_ -= again;
            for (const DSBPOSITIONNOTIFY& p : notifications_)
                if (p.dwOffset >= cursor_ + again && p.dwOffset < cursor_ + n)
                    SetEvent(p.hEventNotify);
            bytes -= n;
            cursor_ += n;
            if (cursor_ == size) {
                cursor_ = 0;
                if (!looping_) {
                    playing_ = false;
                    if (device_->playing() == this) device_->playing() = nullptr;
                    return;
                }
            }
        }
    }
    // Under data(): bytes [lo, hi) were written: whatever was sent of them is stale.
    void MarkWritten(DWORD lo, DWORD hi) {
        if (lo >= hi || sent_.empty()) return;
        const DWORD B = format_.nBlockAlign;
        std::memset(sent_.data() + lo / B, 0, (hi + B - 1) / B - lo / B);
        heardAtWrite_ = device_->heard();
    }
    // Under data(): the runs in flight go again as written now: sent, for the next pass.
    void KeepSent(const std::vector<Device::Run>& runs) {
        const DWORD B = format_.nBlockAlign;
        for (const Device::Run& r : runs)
            std::memset(sent_.data() + OffsetOf(r.from) / B, 1, r.frames);
    }
    // Under data(): after a reposition everything plays as it is.
    void ForgetSent() {
        std::fill(sent_.begin(), sent_.end(), 0);
        heardAtWrite_ = 0;
        passed_ = 0;
    }
    // Under data(): the play cursor goes back by `bytes` (a halt measured it exactly). The
    // notifications it had passed were served: going over them again sets none.
    void Retreat(std::uint64_t bytes) {
        const std::uint64_t size = bytes_.size();
        bytes = std::min<std::uint64_t>(bytes, size);
        cursor_ = static_cast<DWORD>((cursor_ + size - bytes) % size);
        passed_ = std::min<std::uint64_t>(passed_ + bytes, size);
    }
    // Under data(): bytes from the play cursor to the next notification offset, 0 if none.
    std::uint64_t ToNextNotification() const {
        if (!playing_ || notifications_.empty()) return 0;
        const std::uint64_t size = bytes_.size();
        std::uint64_t best = 0;
        for (const DSBPOSITIONNOTIFY& p : notifications_) {
            std::uint64_t d = (p.dwOffset + size - cursor_) % size + 1;
            if (best == 0 || d < best) best = d;
        }
        return best;
    }
    // Under data(): the buffer offset of output frame f (one already sent).
    DWORD OffsetOf(std::uint64_t f) const {
        const std::uint64_t size = bytes_.size();
        const std::uint64_t back = (device_->rendered() - f) * format_.nBlockAlign % size;
        return static_cast<DWORD>((write_ + size - back) % size);
    }

    BufferState Snapshot() {
        BufferState s;
        s.primary = primary_;
        s.flags = flags_;
        s.format = format_;
        std::lock_guard d(device_->data());
        s.size = static_cast<DWORD>(bytes_.size());
        s.notifications = notifications_;
        s.playing = playing_;
        s.looping = looping_;
        s.cursor = cursor_;
        s.bytes = bytes_;
        return s;
    }

    bool primary() const { return primary_; }
    const WAVEFORMATEX& format() const { return format_; }
    DWORD frameBytes() const { return format_.nBlockAlign; }

  private:
    ~Buffer() {
        Stop();
        if (!primary_) {
            {
                std::lock_guard d(device_->data());
                if (device_->last() == this) device_->last() = nullptr;
            }
            std::lock_guard c(device_->control_);
            --device_->secondaries_;
        }
        device_->Release();
        Count(Kind::Buffer, -1);
    }

    // Under data(): the output frames sent but not yet heard whose bytes lie in [lo, hi).
    void InFlight(DWORD lo, DWORD hi, std::vector<Device::Run>& runs) const {
        if (lo >= hi) return;
        const DWORD B = format_.nBlockAlign;
        lo -= lo % B;
        hi += (B - hi % B) % B;
        const std::uint64_t size = bytes_.size();
        std::uint64_t f = device_->heard();
        const std::uint64_t end = device_->rendered();
        while (f < end) {
            const DWORD off = OffsetOf(f);
            const std::uint64_t run = std::min<std::uint64_t>(end - f, (size - off) / B);
            const std::uint64_t a = std::max<std::uint64_t>(off, lo);
            const std::uint64_t b = std::min<std::uint64_t>(off + run * B, hi);
            if (a < b) runs.push_back({f + (a - off) / B, (b - a) / B});
            f += run;
        }
    }

    std::atomic<ULONG> refs_{1};
    Device* const device_;
    const bool primary_;
    const DWORD flags_;
    WAVEFORMATEX format_;
    std::vector<BYTE> bytes_;  // what plays; under data()
    // The regions handed out by Lock: a copy of the locked range, kept for the next lock.
    std::unique_ptr<BYTE[]> shadow_;
    std::size_t shadowSize_ = 0;
    // Under data():
    DWORD cursor_ = 0;  // play cursor: what has been heard
    DWORD write_ = 0;   // what goes to the output next
    bool playing_ = false;
    bool looping_ = false;
    bool ended_ = false;  // played once: everything up to the end has been sent
    bool locked_ = false;
    DWORD lockOffset_ = 0;
    DWORD lockFirst_ = 0;
    DWORD lockSecond_ = 0;
    std::vector<DSBPOSITIONNOTIFY> notifications_;
    // Outputs that play behind: per frame of the bytes, sent and not written since.
    std::vector<std::uint8_t> sent_;
    std::uint64_t heardAtWrite_ = 0;  // the device's heard count at the last write
    std::uint64_t passed_ = 0;        // bytes ahead of the cursor it went over already

    friend class Device;
};

// A second interface on a buffer: keeps the buffer alive while it lives.
class Notify final : public IDirectSoundNotify {
  public:
    explicit Notify(Buffer* buffer) : buffer_(buffer) {
        buffer_->AddRef();
        Count(Kind::Notify, +1);
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return buffer_->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        return buffer_->SetNotificationPositions(count, positions);
    }

  private:
    ~Notify() {
        buffer_->Release();
        Count(Kind::Notify, -1);
    }
    std::atomic<ULONG> refs_{1};
    Buffer* const buffer_;
};

HRESULT Buffer::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return Fail(DSERR_INVALIDPARAM, u"nowhere to put the interface");
    *object = nullptr;
    if (iid == IID_IDirectSoundNotify) {
        if (ShouldFail(Step::QueryNotify)) return Fail(DSERR_NOINTERFACE, u"injected failure");
        if (primary_ || !(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY))
            return Fail(DSERR_NOINTERFACE, u"the buffer was made without notifications");
        Notify* n = new (std::nothrow) Notify(this);
        if (n == nullptr) return Fail(DSERR_OUTOFMEMORY, u"out of memory");
        *object = static_cast<IDirectSoundNotify*>(n);
        return DS_OK;
    }
    if (!(iid == IID_IUnknown) && !(iid == IID_IDirectSoundBuffer))
        return Fail(DSERR_NOINTERFACE, u"no such interface");
    AddRef();
    *object = static_cast<IDirectSoundBuffer*>(this);
    return DS_OK;
}

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, void* outer) {
    if (out == nullptr) return Fail(DSERR_INVALIDPARAM, u"nowhere to put the buffer");
    *out = nullptr;
    const bool primary = desc != nullptr && (desc->dwFlags & DSBCAPS_PRIMARYBUFFER);
    if (ShouldFail(primary ? Step::CreatePrimary : Step::CreateSecondary))
        return Fail(DSERR_GENERIC, u"injected failure");
    if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC) || outer != nullptr)
        return Fail(DSERR_INVALIDPARAM, u"not a buffer description of this size");
    if (level() == 0) return Fail(DSERR_PRIOLEVELNEEDED, u"no cooperative level was set");

    Buffer* b = nullptr;
    if (primary) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr)
            return Fail(DSERR_INVALIDPARAM, u"a primary buffer takes no size or format");
        std::lock_guard c(control_);
        b = new (std::nothrow) Buffer(this, true, desc->dwFlags, outputFormat_, 0);
    } else {
        if (desc->lpwfxFormat == nullptr) return Fail(DSERR_INVALIDPARAM, u"no format");
        WAVEFORMATEX f = ReadFormat(desc->lpwfxFormat);
        if (HRESULT hr = CheckFormat(f, limits_); FAILED(hr)) return hr;
        DWORD size = desc->dwBufferBytes;
        if (size < DSBSIZE_MIN || size > kMostBufferBytes || size % f.nBlockAlign != 0)
            return Fail(DSERR_INVALIDPARAM, kBufferSizeText);
        HRESULT hr = RequireOutputFormat(f);
        if (FAILED(hr)) return hr;
        b = new (std::nothrow) Buffer(this, false, desc->dwFlags, f, size);
        if (b == nullptr) {
            std::lock_guard c(control_);
            --secondaries_;
        }
    }
    if (b == nullptr) return Fail(DSERR_OUTOFMEMORY, u"out of memory");
    *out = b;
    return DS_OK;
}

HRESULT Device::OpenOutput(const WAVEFORMATEX& f) {
    SetOutput(nullptr);
    {
        std::lock_guard d(data_);
        frameBytes_ = f.nBlockAlign;
        silence_ = SilenceOf(f);
        rendered_ = heard_ = 0;
    }
    HRESULT hr = DSERR_BADFORMAT;
    std::unique_ptr<Output> o = session_->Open(f, MakeSource(f), &hr);
    if (!o) return FAILED(hr) ? hr : DSERR_BADFORMAT;
    SetOutput(std::move(o));
    outputFormat_ = f;
    return DS_OK;
}

HRESULT Device::SetOutputFormat(const WAVEFORMATEX& f) {
    std::lock_guard c(control_);
    if (output_ && SameFormat(outputFormat_, f)) return DS_OK;
    if (secondaries_ > 0)  // their bytes are in the old format
        return Fail(DSERR_ALLOCATED, u"buffers in the old format still exist");
    return OpenOutput(f);
}

// Counts the new secondary on success (undone by the buffer's destructor).
HRESULT Device::RequireOutputFormat(const WAVEFORMATEX& f) {
    std::lock_guard c(control_);
    if (!output_) {
        if (HRESULT hr = OpenOutput(f); FAILED(hr)) return hr;
    } else if (!SameFormat(outputFormat_, f)) {
        // We play in the stream's own format, never convert.
        return Fail(DSERR_BADFORMAT, u"the buffer's format is not the output's");
    }
    ++secondaries_;
    return DS_OK;
}

void Device::Render(BYTE* dest, DWORD frames, bool widen24) {
    std::lock_guard d(data_);
    std::size_t bytes = std::size_t{frames} * frameBytes_;
    if (playing_ != nullptr)
        playing_->RenderLocked(dest, bytes, widen24);
    else
        std::memset(dest, silence_, widen24 ? bytes / 3 * 4 : bytes);
    rendered_ += frames;
    heard_ = rendered_;
}

DWORD Device::Send(BYTE* dest, DWORD frames) {
    std::lock_guard d(data_);
    if (playing_ == nullptr || playing_ != last_) return 0;
    DWORD n = playing_->SendLocked(dest, frames);
    rendered_ += n;
    return n;
}

std::uint64_t Device::Heard(std::uint64_t frames, bool exact) {
    std::lock_guard d(data_);
    frames = std::min(frames, rendered_);
    if (last_ != nullptr) {
        const std::uint64_t B = last_->frameBytes();
        if (frames > heard_)
            last_->Advance((frames - heard_) * B, true);
        else if (exact && frames < heard_)
            last_->Retreat((heard_ - frames) * B);
    }
    if (frames > heard_ || exact) heard_ = frames;
    if (last_ == nullptr) return 0;
    return (last_->ToNextNotification() + last_->frameBytes() - 1) / last_->frameBytes();
}

void Device::Reread(std::uint64_t from, BYTE* dest, DWORD frames) {
    std::lock_guard d(data_);
    const std::uint64_t end = from + frames;
    while (from < end) {
        // Frames never sent, or sent a whole pass ago (the buffer holds newer ones there): silence.
        if (last_ == nullptr || from >= rendered_ ||
            rendered_ - from > last_->bytes_.size() / frameBytes_) {
            std::memset(dest, silence_, frameBytes_);
            dest += frameBytes_;
            ++from;
            continue;
        }
        const DWORD off = last_->OffsetOf(from);
        const std::uint64_t run = std::min<std::uint64_t>(
            {end - from, rendered_ - from, (last_->bytes_.size() - off) / frameBytes_});
        std::memcpy(dest, last_->bytes_.data() + off, run * frameBytes_);
        dest += run * frameBytes_;
        from += run;
    }
}

// The server when one answers, else SDL; SDL alone when SDL_AUDIODRIVER names its driver. A
// server that is there but does not answer is not tried again through SDL: its server and ALSA
// paths reach the same server and would each wait on it half a minute.
class DefaultBackend final : public Backend {
  public:
    std::unique_ptr<Session> Connect() override {
        if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
            if (auto s = pulse_->Connect()) return s;
            if (pulse_->Unanswered()) return nullptr;
        }
        return sdl_->Connect();
    }

  private:
    std::shared_ptr<Backend> pulse_ = MakePulseBackend();
    std::shared_ptr<Backend> sdl_ = MakeSdlBackend();
};

}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    std::lock_guard l(backendLock);
    if (!backend) backend = std::make_shared<DefaultBackend>();
    return backend;
}

void SetBackend(std::shared_ptr<Backend> b) {
    std::lock_guard l(backendLock);
    backend = std::move(b);
}

void SetFailurePlan(FailurePlan* plan) { failurePlan.store(plan); }
void SetObjectHook(ObjectHook hook) { objectHook.store(hook); }

bool Describe(IDirectSoundBuffer* buffer, BufferState& state) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    if (b == nullptr) return false;
    state = b->Snapshot();
    return true;
}

void SetErrorText(std::u16string why) { lastError = std::move(why); }

bool IsPlayableFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_PCM) {
        if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
            f.wBitsPerSample != 32)
            return false;
    } else if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (f.wBitsPerSample != 32) return false;
    } else {
        return false;
    }
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return false;
    if (f.nBlockAlign != std::uint32_t{f.nChannels} * (f.wBitsPerSample / 8)) return false;
    return f.nAvgBytesPerSec == std::uint64_t{f.nSamplesPerSec} * f.nBlockAlign;
}

}  // namespace dsound

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** ds, void* outer) {
    using namespace dsound;
    if (ds == nullptr) return Fail(DSERR_INVALIDPARAM, u"nowhere to put the device");
    *ds = nullptr;
    if (ShouldFail(Step::Create)) return Fail(DSERR_NODRIVER, u"injected failure");
    if (device != nullptr || outer != nullptr)
        return Fail(DSERR_INVALIDPARAM, u"only the default device is offered");
    lastError.clear();
    std::unique_ptr<Session> session = CurrentBackend()->Connect();
    if (!session) {
        if (lastError.empty()) lastError = u"no sound output answered";
        return DSERR_NODRIVER;
    }
    Device* d = new (std::nothrow) Device(std::move(session));
    if (d == nullptr) return Fail(DSERR_OUTOFMEMORY, u"out of memory");
    *ds = d;
    return DS_OK;
}

std::u16string DirectSoundGetErrorText() { return dsound::lastError; }
