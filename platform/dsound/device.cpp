// IDirectSound, its buffers and notifications over one output of the current back-end.
//
// Locks: `control` serialises output open/start/pause (back-ends take their own device lock
// there, so it is never held together with `data`); `data` guards every buffer's bytes, cursor
// and notifications and is the only lock the device thread takes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_testing.h"
#include "platform/dsound/output.h"
#include "platform/kernel/events.h"

namespace dsound {
namespace {

std::atomic<std::size_t> liveDevices{0};
std::atomic<std::size_t> liveBuffers{0};
std::atomic<std::size_t> liveNotifies{0};
std::atomic<std::size_t> liveOutputs{0};

constexpr std::size_t kSteps = static_cast<std::size_t>(Step::Lock) + 1;
std::array<std::atomic<unsigned>, kSteps> pendingFailures{};

bool ShouldFail(Step step) {
    auto& n = pendingFailures[static_cast<std::size_t>(step)];
    unsigned v = n.load();
    while (v > 0)
        if (n.compare_exchange_weak(v, v - 1)) return true;
    return false;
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

class Buffer;

class Device final : public IDirectSound {
  public:
    explicit Device(std::unique_ptr<Session> s) : session_(std::move(s)) { ++liveDevices; }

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
        if (ShouldFail(Step::CooperativeLevel)) return DSERR_GENERIC;
        if (window == nullptr || level < DSSCL_NORMAL || level > 4) return DSERR_INVALIDPARAM;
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

    DWORD level() const { return level_.load(); }
    std::mutex& data() { return data_; }
    Buffer*& playing() { return playing_; }  // under data()

  private:
    ~Device() {
        {
            std::lock_guard c(control_);
            output_.reset();
        }
        session_.reset();
        --liveDevices;
    }
    void Render(BYTE* dest, DWORD frames, bool widen24);
    RenderProc MakeRender(const WAVEFORMATEX& f) {
        auto native = [this](BYTE* dest, DWORD frames) { Render(dest, frames, false); };
        if (f.wBitsPerSample != 24) return RenderProc(native);
        return RenderProc(native, [this](BYTE* dest, DWORD frames) { Render(dest, frames, true); });
    }

    std::atomic<ULONG> refs_{1};
    std::atomic<DWORD> level_{0};
    std::unique_ptr<Session> session_;

    std::mutex control_;
    std::unique_ptr<Output> output_;  // under control_
    WAVEFORMATEX outputFormat_{};     // under control_
    std::size_t secondaries_ = 0;     // under control_

    std::mutex data_;
    Buffer* playing_ = nullptr;  // the one secondary the device plays; under data_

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
            shadow_.assign(size, SilenceOf(f));
        }
        ++liveBuffers;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        if (primary_) return DSERR_INVALIDCALL;
        std::lock_guard d(device_->data());
        if (play) *play = cursor_;
        if (write) *write = cursor_;
        return DS_OK;
    }

    HRESULT SetFormat(LPCWAVEFORMATEX format) override {
        if (ShouldFail(Step::PrimarySetFormat)) return DSERR_GENERIC;
        if (!primary_) return DSERR_INVALIDCALL;
        if (format == nullptr) return DSERR_INVALIDPARAM;
        if (device_->level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
        WAVEFORMATEX f = ReadFormat(format);
        if (!IsPlayableFormat(f)) return DSERR_BADFORMAT;
        HRESULT hr = device_->SetOutputFormat(f);
        if (SUCCEEDED(hr)) format_ = f;
        return hr;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void** region1, LPDWORD bytes1, void** region2,
                 LPDWORD bytes2, DWORD flags) override {
        if (ShouldFail(Step::Lock)) return DSERR_BUFFERLOST;
        if (primary_) return DSERR_INVALIDCALL;
        if (region1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
        const DWORD size = static_cast<DWORD>(bytes_.size());
        std::lock_guard d(device_->data());
        if (locked_) return DSERR_INVALIDCALL;
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = cursor_;
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = size;
        }
        if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
        DWORD first = std::min(bytes, size - offset);
        DWORD second = bytes - first;
        if (second > 0 && (region2 == nullptr || bytes2 == nullptr)) return DSERR_INVALIDPARAM;

        // The caller writes a private copy, already equal to the buffer; Unlock commits it under
        // the lock.
        locked_ = true;
        lockOffset_ = offset;
        lockFirst_ = first;
        lockSecond_ = second;
        *region1 = shadow_.data() + offset;
        *bytes1 = first;
        if (region2) *region2 = second > 0 ? shadow_.data() : nullptr;
        if (bytes2) *bytes2 = second;
        return DS_OK;
    }

    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        if (primary_) return DS_OK;  // the device runs whenever a secondary plays
        {
            std::lock_guard d(device_->data());
            Buffer*& current = device_->playing();
            if (current != nullptr && current != this) return DSERR_ALLOCATED;  // no mixing
            current = this;
            playing_ = true;
            looping_ = (flags & DSBPLAY_LOOPING) != 0;
        }
        device_->StartOutput();
        return DS_OK;
    }

    HRESULT SetCurrentPosition(DWORD position) override {
        if (primary_) return DSERR_INVALIDCALL;
        if (position >= bytes_.size()) return DSERR_INVALIDPARAM;
        std::lock_guard d(device_->data());
        cursor_ = position - position % format_.nBlockAlign;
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
        if (primary_) return DSERR_INVALIDCALL;
        std::lock_guard d(device_->data());
        if (!locked_) return DSERR_INVALIDCALL;
        BYTE* expected2 = lockSecond_ > 0 ? shadow_.data() : nullptr;
        if (region1 != shadow_.data() + lockOffset_ || bytes1 > lockFirst_ ||
            (region2 != nullptr && region2 != expected2) || bytes2 > (region2 ? lockSecond_ : 0))
            return DSERR_INVALIDPARAM;
        std::memcpy(bytes_.data() + lockOffset_, region1, bytes1);
        if (bytes2 > 0) std::memcpy(bytes_.data(), region2, bytes2);
        // What was locked but not committed goes back to the buffer's bytes in the copy.
        std::memcpy(shadow_.data() + lockOffset_ + bytes1, bytes_.data() + lockOffset_ + bytes1,
                    lockFirst_ - bytes1);
        std::memcpy(shadow_.data() + bytes2, bytes_.data() + bytes2, lockSecond_ - bytes2);
        locked_ = false;
        return DS_OK;
    }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
        if (ShouldFail(Step::SetNotificationPositions)) return DSERR_GENERIC;
        if (count > 0 && positions == nullptr) return DSERR_INVALIDPARAM;
        for (DWORD i = 0; i < count; ++i)
            if (positions[i].dwOffset >= bytes_.size() || positions[i].hEventNotify == nullptr)
                return DSERR_INVALIDPARAM;
        std::lock_guard d(device_->data());
        if (playing_) return DSERR_INVALIDCALL;
        notifications_.assign(positions, positions + count);
        return DS_OK;
    }

    // Device thread, under data(): plays `bytes` bytes of the buffer into dest, moving the
    // cursor on and setting the event of every notification offset the cursor passes. widen24:
    // dest takes each 3-byte sample as 4 bytes.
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
            for (const DSBPOSITIONNOTIFY& p : notifications_)
                if (p.dwOffset >= cursor_ && p.dwOffset < cursor_ + n) SetEvent(p.hEventNotify);
            bytes -= n;
            cursor_ += n;
            if (cursor_ == size) {
                cursor_ = 0;
                if (!looping_) {
                    playing_ = false;
                    device_->playing() = nullptr;
                }
            }
        }
        std::memset(dest, SilenceOf(format_), widen24 ? bytes / 3 * 4 : bytes);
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

  private:
    ~Buffer() {
        Stop();
        if (!primary_) {
            std::lock_guard c(device_->control_);
            --device_->secondaries_;
        }
        device_->Release();
        --liveBuffers;
    }

    std::atomic<ULONG> refs_{1};
    Device* const device_;
    const bool primary_;
    const DWORD flags_;
    WAVEFORMATEX format_;
    std::vector<BYTE> bytes_;  // what plays; under data()
    // The regions handed out by Lock; equal to bytes_ outside a lock, so Lock copies nothing.
    std::vector<BYTE> shadow_;
    // Under data():
    DWORD cursor_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    bool locked_ = false;
    DWORD lockOffset_ = 0;
    DWORD lockFirst_ = 0;
    DWORD lockSecond_ = 0;
    std::vector<DSBPOSITIONNOTIFY> notifications_;
};

// A second interface on a buffer: keeps the buffer alive while it lives.
class Notify final : public IDirectSoundNotify {
  public:
    explicit Notify(Buffer* buffer) : buffer_(buffer) {
        buffer_->AddRef();
        ++liveNotifies;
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
        --liveNotifies;
    }
    std::atomic<ULONG> refs_{1};
    Buffer* const buffer_;
};

HRESULT Buffer::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (iid == IID_IDirectSoundNotify) {
        if (ShouldFail(Step::QueryNotify)) return DSERR_NOINTERFACE;
        if (primary_ || !(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) return DSERR_NOINTERFACE;
        Notify* n = new (std::nothrow) Notify(this);
        if (n == nullptr) return DSERR_OUTOFMEMORY;
        *object = static_cast<IDirectSoundNotify*>(n);
        return DS_OK;
    }
    if (!(iid == IID_IUnknown) && !(iid == IID_IDirectSoundBuffer)) return DSERR_NOINTERFACE;
    AddRef();
    *object = static_cast<IDirectSoundBuffer*>(this);
    return DS_OK;
}

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** out, void* outer) {
    if (out == nullptr) return DSERR_INVALIDPARAM;
    *out = nullptr;
    const bool primary = desc != nullptr && (desc->dwFlags & DSBCAPS_PRIMARYBUFFER);
    if (ShouldFail(primary ? Step::CreatePrimary : Step::CreateSecondary)) return DSERR_GENERIC;
    if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC) || outer != nullptr)
        return DSERR_INVALIDPARAM;
    if (level() == 0) return DSERR_PRIOLEVELNEEDED;

    Buffer* b = nullptr;
    if (primary) {
        if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) return DSERR_INVALIDPARAM;
        std::lock_guard c(control_);
        b = new (std::nothrow) Buffer(this, true, desc->dwFlags, outputFormat_, 0);
    } else {
        if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
        WAVEFORMATEX f = ReadFormat(desc->lpwfxFormat);
        if (!IsPlayableFormat(f)) return DSERR_BADFORMAT;
        DWORD size = desc->dwBufferBytes;
        if (size < DSBSIZE_MIN || size > DSBSIZE_MAX || size % f.nBlockAlign != 0)
            return DSERR_INVALIDPARAM;
        HRESULT hr = RequireOutputFormat(f);
        if (FAILED(hr)) return hr;
        b = new (std::nothrow) Buffer(this, false, desc->dwFlags, f, size);
        if (b == nullptr) {
            std::lock_guard c(control_);
            --secondaries_;
        }
    }
    if (b == nullptr) return DSERR_OUTOFMEMORY;
    *out = b;
    return DS_OK;
}

HRESULT Device::SetOutputFormat(const WAVEFORMATEX& f) {
    std::lock_guard c(control_);
    if (output_ && SameFormat(outputFormat_, f)) return DS_OK;
    if (secondaries_ > 0) return DSERR_ALLOCATED;  // their bytes are in the old format
    output_.reset();
    output_ = session_->Open(f, MakeRender(f));
    if (!output_) return DSERR_BADFORMAT;
    outputFormat_ = f;
    return DS_OK;
}

// Counts the new secondary on success (undone by the buffer's destructor).
HRESULT Device::RequireOutputFormat(const WAVEFORMATEX& f) {
    std::lock_guard c(control_);
    if (!output_) {
        output_ = session_->Open(f, MakeRender(f));
        if (!output_) return DSERR_BADFORMAT;
        outputFormat_ = f;
    } else if (!SameFormat(outputFormat_, f)) {
        return DSERR_BADFORMAT;  // we play in the stream's own format, never convert
    }
    ++secondaries_;
    return DS_OK;
}

void Device::Render(BYTE* dest, DWORD frames, bool widen24) {
    std::lock_guard d(data_);
    std::size_t bytes = std::size_t{frames} * outputFormat_.nBlockAlign;
    if (playing_ != nullptr)
        playing_->RenderLocked(dest, bytes, widen24);
    else
        std::memset(dest, SilenceOf(outputFormat_), widen24 ? bytes / 3 * 4 : bytes);
}

}  // namespace

namespace detail {
void CountOutput(int delta) {
    if (delta > 0)
        ++liveOutputs;
    else
        --liveOutputs;
}
}  // namespace detail

std::shared_ptr<Backend> CurrentBackend() {
    std::lock_guard l(backendLock);
    if (!backend) backend = MakeSdlBackend();
    return backend;
}

void SetBackend(std::shared_ptr<Backend> b) {
    std::lock_guard l(backendLock);
    backend = std::move(b);
}

void UseSdlDevice() { SetBackend(nullptr); }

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

void FailNext(Step step, unsigned count) {
    pendingFailures[static_cast<std::size_t>(step)] += count;
}

void ClearFailures() {
    for (auto& n : pendingFailures) n = 0;
}

LiveObjects Live() {
    return LiveObjects{liveDevices.load(), liveBuffers.load(), liveNotifies.load(),
                       liveOutputs.load()};
}

BufferState Inspect(IDirectSoundBuffer* buffer) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    return b ? b->Snapshot() : BufferState{};
}

}  // namespace dsound

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** ds, void* outer) {
    using namespace dsound;
    if (ds == nullptr) return DSERR_INVALIDPARAM;
    *ds = nullptr;
    if (ShouldFail(Step::Create)) return DSERR_NODRIVER;
    if (device != nullptr || outer != nullptr) return DSERR_INVALIDPARAM;
    std::unique_ptr<Session> session = CurrentBackend()->Connect();
    if (!session) return DSERR_NODRIVER;
    Device* d = new (std::nothrow) Device(std::move(session));
    if (d == nullptr) return DSERR_OUTOFMEMORY;
    *ds = d;
    return DS_OK;
}

std::u16string DirectSoundGetErrorText() { return {}; }
