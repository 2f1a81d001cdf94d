// The virtual device, whose outputs can be made to go away as a server's would (the server
// killed, the device removed), for the player's and the dialog's tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound/output.h"

namespace testsupport {

class LosableBackend final : public dsound::Backend {
  public:
    explicit LosableBackend(std::shared_ptr<dsound::Backend> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<dsound::Session> Connect() override {
        auto session = inner_->Connect();
        if (!session) return nullptr;
        return std::make_unique<Session>(std::move(session), lost_);
    }
    // Every output opened so far is gone, for `why`.
    void Lose(const std::u16string& why) {
        for (auto& lost : *lost_) lost(why);
    }

  private:
    using Lost = std::vector<std::function<void(const std::u16string&)>>;
    class Session final : public dsound::Session {
      public:
        Session(std::unique_ptr<dsound::Session> inner, std::shared_ptr<Lost> lost)
            : inner_(std::move(inner)), lost_(std::move(lost)) {}
        dsound::Limits limits() const override { return inner_->limits(); }
        std::unique_ptr<dsound::Output> Open(const WAVEFORMATEX& format, dsound::Source source,
                                             HRESULT* hr) override {
            lost_->push_back(source.lost);
            return inner_->Open(format, std::move(source), hr);
        }

      private:
        std::unique_ptr<dsound::Session> inner_;
        std::shared_ptr<Lost> lost_;
    };
    std::shared_ptr<dsound::Backend> inner_;
    std::shared_ptr<Lost> lost_ = std::make_shared<Lost>();
};

}  // namespace testsupport
