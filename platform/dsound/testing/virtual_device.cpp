// The virtual device: plays only when a test calls Consume, on the test's thread, and records
// every byte it plays. Tests trust it as the reference, so it does nothing clever.
#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/dsound/output.h"
#include "platform/dsound/testing/dsound_testing.h"

namespace dsound {

// One lock guards every field here. The state is shared through shared_ptr by the device handle,
// the back-end, its sessions and their outputs, so it lasts until the last of them goes.
struct VirtualDevice::State {
    mutable std::mutex lock;
    bool present = true;
    struct Stream {
        WAVEFORMATEX format;
        RenderProc render;
        bool running = false;
    };
    // These point into the VirtualOutput objects, which own the streams; each output removes its
    // own entry when destroyed, so no entry outlives its stream.
    std::vector<Stream*> streams;  // open outputs, in open order
    std::vector<BYTE> recorded;
    // Kept after the output closes, so Format still answers then.
    WAVEFORMATEX lastFormat{};
};

namespace {

using State = VirtualDevice::State;

class VirtualOutput final : public Output {
  public:
    VirtualOutput(std::shared_ptr<State> state, const WAVEFORMATEX& f, RenderProc render)
        : state_(std::move(state)) {
        stream_.format = f;
        stream_.render = std::move(render);
        std::lock_guard l(state_->lock);
        state_->streams.push_back(&stream_);
        state_->lastFormat = f;
    }
    ~VirtualOutput() override {
        // Waits for a Consume in progress, so the render callback is not running when the stream
        // it belongs to is destroyed.
        std::lock_guard l(state_->lock);
        std::erase(state_->streams, &stream_);
    }
    void Start() override {
        std::lock_guard l(state_->lock);
        stream_.running = true;
    }
    void Pause() override {
        std::lock_guard l(state_->lock);
        stream_.running = false;
    }

  private:
    std::shared_ptr<State> state_;
    State::Stream stream_;
};

class VirtualSession final : public Session {
  public:
    explicit VirtualSession(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Limits limits() const override { return {768000, 32}; }
    // Opening never fails here, so the HRESULT is left unwritten.
    std::unique_ptr<Output> Open(const WAVEFORMATEX& f, Source source, HRESULT*) override {
        return std::make_unique<VirtualOutput>(state_, f, std::move(source.render));
    }

  private:
    std::shared_ptr<State> state_;
};

class VirtualBackend final : public Backend {
  public:
    explicit VirtualBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::unique_ptr<Session> Connect() override {
        {
            std::lock_guard l(state_->lock);
            // Presence is checked only on connecting: sessions and outputs that already exist
            // carry on after SetPresent(false).
            if (!state_->present) return nullptr;
        }
        return std::make_unique<VirtualSession>(state_);
    }

  private:
    std::shared_ptr<State> state_;
};

}  // namespace

// The lock is held while the callbacks render, so a callback must not start, pause or close an
// output, or call this device: the mutex is not recursive. Running outputs are recorded one after
// another, not mixed, and the result is `frames` however many ran.
DWORD VirtualDevice::Consume(DWORD frames) {
    std::lock_guard l(state_->lock);
    DWORD played = 0;
    for (State::Stream* s : state_->streams) {
        if (!s->running) continue;
        std::size_t at = state_->recorded.size();
        // With 400 bytes recorded, 100 frames of 4 bytes grow the vector to 800 and the callback
        // fills 400 to 799. The pointer is taken after the resize, which may move the storage.
        state_->recorded.resize(at + std::size_t{frames} * s->format.nBlockAlign);
        s->render(state_->recorded.data() + at, frames);
        played = frames;
    }
    return played;
}

std::vector<BYTE> VirtualDevice::Recorded() const {
    std::lock_guard l(state_->lock);
    return state_->recorded;
}

void VirtualDevice::ClearRecorded() {
    std::lock_guard l(state_->lock);
    state_->recorded.clear();
}

std::size_t VirtualDevice::OpenOutputs() const {
    std::lock_guard l(state_->lock);
    return state_->streams.size();
}

bool VirtualDevice::Running() const {
    std::lock_guard l(state_->lock);
    return std::any_of(state_->streams.begin(), state_->streams.end(),
                       [](const State::Stream* s) { return s->running; });
}

WAVEFORMATEX VirtualDevice::Format() const {
    std::lock_guard l(state_->lock);
    return state_->lastFormat;
}

void VirtualDevice::SetPresent(bool present) {
    std::lock_guard l(state_->lock);
    state_->present = present;
}

std::shared_ptr<VirtualDevice> UseVirtualDevice() {
    // Each call makes a fresh state, so a new device starts with no streams and nothing recorded.
    auto state = std::make_shared<State>();
    SetBackend(std::make_shared<VirtualBackend>(state));
    return std::make_shared<VirtualDevice>(state);
}

}  // namespace dsound
