// An output that goes away while the player uses it (the server killed, the device removed):
// the player halts, says so with the output's reason, and connects again on the next Play.
#include <memory>

#include "tests/audio/player_fixture.h"
#include "tests/support/losable_backend.h"

namespace {

class PlayerLost : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        backend = std::make_shared<testsupport::LosableBackend>(dsound::CurrentBackend());
        dsound::SetBackend(backend);
    }
    std::shared_ptr<testsupport::LosableBackend> backend;
};

TEST_F(PlayerLost, HaltsSaysWhyAndKeepsTheCountWhereTheSoundEnded) {
    Start(SmallFormat(), 10);
    player->Play();
    Run(1'200);
    const DWORD played = player->GetSamplesPlayed();
    ClearLines();
    backend->Lose(u"the sound server went away");
    // The next refill or played count meets the lost output.
    EXPECT_EQ(player->GetSamplesPlayed(), played);
    Run(1'000);
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(winmm::LiveTimerCount(), 0u) << "the refill timer goes with the output";
    ExpectReported("Sound Output Lost!");
    EXPECT_EQ(kernel::ToUtf8(player->GetLastFailure()),
              "Sound Output Lost!\nthe sound server went away");
    const std::size_t calls = source.calls();
    Run(1'000);
    EXPECT_EQ(source.calls(), calls) << "no refill after the loss";
    EXPECT_TRUE(player->IsSetUp()) << "the next Play may connect again";
    // Stop finds nothing to clear and says nothing more; the count starts again.
    ClearLines();
    player->Stop();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(player->GetSamplesPlayed(), 0u);
}

TEST_F(PlayerLost, TheNextPlayConnectsAgainAndPlaysTheNextSecondFromTheTop) {
    Start(SmallFormat(), 10);
    player->Play();
    Run(700);
    backend->Lose(u"the sound server went away");
    Run(1'000);
    ASSERT_FALSE(player->IsPlaying());
    const std::size_t next = source.next;
    device->ClearRecorded();
    ClearLines();
    player->Play();
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(dsound::Live().devices, 1u) << "the lost device was released";
    Run(1'000);
    const std::vector<BYTE> rec = device->Recorded();
    ASSERT_EQ(rec.size(), fmt.nAvgBytesPerSec);
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(),
                           source.data.begin() + static_cast<std::ptrdiff_t>(next)));
    EXPECT_EQ(player->GetSamplesPlayed(), 100u);
    player->Stop();
}

}  // namespace
