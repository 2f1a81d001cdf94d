// A sound back-end that never plays by itself: it keeps the render procedure of the output it
// opens, so a test or a benchmark can call it the way a device thread would.
#pragma once

#include <memory>

#include "platform/dsound/output.h"

namespace testsupport {

struct Captured {
    dsound::RenderProc render;
};

class HeldOutput final : public dsound::Output {
  public:
    void Start() override {}
    void Pause() override {}
};

class HeldSession final : public dsound::Session {
  public:
    explicit HeldSession(std::shared_ptr<Captured> c) : captured_(std::move(c)) {}
    std::unique_ptr<dsound::Output> Open(const WAVEFORMATEX&, dsound::Source source,
                                         HRESULT*) override {
        captured_->render = std::move(source.render);
        return std::make_unique<HeldOutput>();
    }

  private:
    std::shared_ptr<Captured> captured_;
};

class HeldBackend final : public dsound::Backend {
  public:
    explicit HeldBackend(std::shared_ptr<Captured> c) : captured_(std::move(c)) {}
    std::unique_ptr<dsound::Session> Connect() override {
        return std::make_unique<HeldSession>(captured_);
    }

  private:
    std::shared_ptr<Captured> captured_;
};

}  // namespace testsupport
