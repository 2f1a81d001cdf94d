// The test side of the stand-in's seams: a failure plan fed by FailNext, counters fed by the
// object hook, and Inspect over the buffer view. Installed before main, so every object counts.
#include "platform/dsound/testing/dsound_testing.h"

#include <array>
#include <atomic>

#include "platform/dsound/output.h"

namespace dsound {
namespace {

class PendingFailures final : public FailurePlan {
  public:
    bool Fails(Step step) override {
        auto& n = pending_[static_cast<std::size_t>(step)];
        unsigned v = n.load();
        while (v > 0)
            if (n.compare_exchange_weak(v, v - 1)) return true;
        return false;
    }
    void Add(Step step, unsigned count) { pending_[static_cast<std::size_t>(step)] += count; }
    void Clear() {
        for (auto& n : pending_) n = 0;
    }

  private:
    std::array<std::atomic<unsigned>, kStepCount> pending_{};
};

PendingFailures& Plan() {
    static PendingFailures* plan = new PendingFailures;  // outlives every object
    return *plan;
}

std::array<std::atomic<std::size_t>, 4> live{};

void Count(Kind kind, int delta) {
    if (delta > 0)
        ++live[static_cast<std::size_t>(kind)];
    else
        --live[static_cast<std::size_t>(kind)];
}

const bool installed = [] {
    SetFailurePlan(&Plan());
    SetObjectHook(&Count);
    return true;
}();

}  // namespace

void FailNext(Step step, unsigned count) { Plan().Add(step, count); }
void ClearFailures() { Plan().Clear(); }

LiveObjects Live() {
    (void)installed;
    return LiveObjects{live[0].load(), live[1].load(), live[2].load(), live[3].load()};
}

BufferState Inspect(IDirectSoundBuffer* buffer) {
    BufferState s;
    if (!Describe(buffer, s)) return BufferState{};
    return s;
}

void UseSdlDevice() { SetBackend(nullptr); }

}  // namespace dsound
