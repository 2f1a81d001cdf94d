/*
 * Covers the way to a playable buffer and back: which wave formats are accepted, the order of
 * creating the device, setting its cooperative level, fixing the primary format and creating a
 * secondary, and the release of it all. Failures are injected at each step to show that the error
 * is reported and the same call then works. Live object and open output counts show that
 * references, not the order of Release calls, decide when the output closes.
 */
#include "tests/platform/dsound/dsound_fixture.h"

namespace {

using DeviceSetup = VirtualDeviceTest;

TEST(DeviceFormats, RefusedAsTheDeviceWould) {
    struct Case {
        const char* what;
        WAVEFORMATEX f;
        bool playable;
    };
    // Takes the format by value, so each row changes its own copy and cd stays valid for the next.
    auto with = [](WAVEFORMATEX f, auto change) {
        change(f);
        return f;
    };
    const WAVEFORMATEX cd = PcmFormat(2, 44100, 16);
    const Case cases[] = {
        {"pcm 8", PcmFormat(1, 8000, 8), true},
        {"pcm 16", cd, true},
        {"pcm 24", PcmFormat(6, 48000, 24), true},
        {"pcm 32", PcmFormat(2, 96000, 32), true},
        {"float 32", PcmFormat(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT), true},
        {"cbSize is not read", with(cd, [](auto& f) { f.cbSize = 22; }), true},
        {"pcm 12", with(cd, [](auto& f) { f.wBitsPerSample = 12; }), false},
        {"float 64", PcmFormat(2, 48000, 64, WAVE_FORMAT_IEEE_FLOAT), false},
        {"extensible", with(cd, [](auto& f) { f.wFormatTag = WAVE_FORMAT_EXTENSIBLE; }), false},
        {"adpcm tag", with(cd, [](auto& f) { f.wFormatTag = 2; }), false},
        {"block align 0", with(cd, [](auto& f) { f.nBlockAlign = 0; }), false},
        {"block align off", with(cd, [](auto& f) { f.nBlockAlign = 3; }), false},
        {"avg too small", with(cd, [](auto& f) { f.nAvgBytesPerSec = 44100; }), false},
        {"avg too large", with(cd, [](auto& f) { f.nAvgBytesPerSec += 4; }), false},
        {"no channels", with(cd, [](auto& f) { f.nChannels = 0; }), false},
        {"no rate", with(cd, [](auto& f) { f.nSamplesPerSec = 0; }), false},
        {"avg wraps 32 bits",
         with(PcmFormat(8, 1, 32),
              [](auto& f) {
                  // A frame is 8 * 4 = 32 bytes, and 0x08000001 * 32 is 0x100000020, which is cut
                  // to 0x20 in 32 bits. The average matches only that cut product, so the check
                  // must multiply in a wider type to refuse it.
                  f.nSamplesPerSec = 0x08000001;
                  f.nAvgBytesPerSec = 0x08000001u * 32u;
              }),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(dsound::IsPlayableFormat(c.f), c.playable) << c.what;
}

TEST_F(DeviceSetup, PrimaryFixesTheOutputFormatAndSecondariesMustMatchIt) {
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    EXPECT_LT(ds->CreateSoundBuffer(&desc, &primary, nullptr), 0) << "no cooperative level yet";
    ASSERT_EQ(ds->SetCooperativeLevel(SomeWindow(), DSSCL_NORMAL), DS_OK);
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    WAVEFORMATEX f = PcmFormat(2, 48000, 24);
    // Normal level is enough to create the primary but not to change its format.
    EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
    ASSERT_EQ(ds->SetCooperativeLevel(SomeWindow(), DSSCL_PRIORITY), DS_OK);
    WAVEFORMATEX bad = f;
    bad.nBlockAlign = 0;
    EXPECT_EQ(primary->SetFormat(&bad), DSERR_BADFORMAT);
    // A refused format must not open an output; the accepted one below does.
    EXPECT_EQ(device->OpenOutputs(), 0u);
    ASSERT_EQ(primary->SetFormat(&f), DS_OK);
    EXPECT_EQ(device->OpenOutputs(), 1u);
    EXPECT_EQ(device->Format().wBitsPerSample, 24);

    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY;
    // Two seconds of 6-byte frames at 48000 a second: 576000 bytes.
    desc.dwBufferBytes = 2 * f.nAvgBytesPerSec;
    WAVEFORMATEX other = PcmFormat(2, 44100, 16);
    desc.lpwfxFormat = &other;
    // 576000 bytes are also whole 4-byte frames of the other format, so the size cannot be what is
    // refused here.
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DSERR_BADFORMAT) << "no conversion";
    desc.lpwfxFormat = &f;
    // 576001 is one byte more than 96000 whole frames.
    desc.dwBufferBytes = 2 * f.nAvgBytesPerSec + 1;
    EXPECT_LT(ds->CreateSoundBuffer(&desc, &buffer, nullptr), 0) << "not whole frames";
    desc.dwBufferBytes = 2 * f.nAvgBytesPerSec;
    desc.dwSize = 36;
    EXPECT_LT(ds->CreateSoundBuffer(&desc, &buffer, nullptr), 0) << "record size";
    desc.dwSize = sizeof desc;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    // A new output format would leave the existing secondary mismatched, and there is no
    // conversion, so the change is refused while that buffer lives.
    EXPECT_EQ(primary->SetFormat(&other), DSERR_ALLOCATED) << "a secondary holds the old format";
    primary->Release();
    // The one left is the secondary in the fixture's buffer, which TearDown releases.
    EXPECT_EQ(dsound::Live().buffers, 1u);
}

TEST_F(DeviceSetup, NoOutputDeviceMeansNoDirectSound) {
    device->SetPresent(false);
    // A non-null start proves that a failed create clears the pointer. TearDown depends on that,
    // as it releases whatever non-null ds it finds.
    ds = reinterpret_cast<IDirectSound*>(1);
    EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(ds, nullptr);
}

TEST_F(DeviceSetup, EveryStepCanBeMadeToFail) {
    using dsound::Step;
    const WAVEFORMATEX f = PcmFormat(1, 100, 16);
    const Step steps[] = {Step::Create,
                          Step::CooperativeLevel,
                          Step::CreatePrimary,
                          Step::PrimarySetFormat,
                          Step::CreateSecondary,
                          Step::QueryNotify,
                          Step::SetNotificationPositions,
                          Step::Lock};
    // Each pass builds the whole chain anew and releases it at the end, so one step's failure
    // cannot affect the next pass.
    for (Step failing : steps) {
        SCOPED_TRACE(static_cast<int>(failing));
        dsound::FailNext(failing, 1);
        int failures = 0;
        // Runs a call; when it is the failing step, checks the failure and that a retry works.
        auto run = [&](Step s, auto call) {
            HRESULT hr = call();
            // Checks both ways: the chosen step must fail, and the others must succeed at the
            // first call, so a failure that strikes at the wrong step is caught too.
            EXPECT_EQ(FAILED(hr), s == failing);
            if (FAILED(hr)) {
                ++failures;
                // Repeats the call on the same objects, which shows that the failure left them
                // usable.
                hr = call();
            }
            EXPECT_EQ(hr, DS_OK);
        };
        IDirectSound* d = nullptr;
        run(Step::Create, [&] { return DirectSoundCreate(nullptr, &d, nullptr); });
        // The later steps call through this pointer, so the test stops here rather than use null.
        ASSERT_NE(d, nullptr);
        run(Step::CooperativeLevel,
            [&] { return d->SetCooperativeLevel(SomeWindow(), DSSCL_PRIORITY); });
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        IDirectSoundBuffer* primary = nullptr;
        run(Step::CreatePrimary, [&] { return d->CreateSoundBuffer(&desc, &primary, nullptr); });
        ASSERT_NE(primary, nullptr);
        run(Step::PrimarySetFormat, [&] { return primary->SetFormat(&f); });
        desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY;
        desc.dwBufferBytes = 400;
        // f is const and the descriptor needs a pointer to a mutable format, hence the copy.
        WAVEFORMATEX copy = f;
        desc.lpwfxFormat = &copy;
        IDirectSoundBuffer* b = nullptr;
        run(Step::CreateSecondary, [&] { return d->CreateSoundBuffer(&desc, &b, nullptr); });
        ASSERT_NE(b, nullptr);
        IDirectSoundNotify* n = nullptr;
        run(Step::QueryNotify, [&] {
            return b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n));
        });
        ASSERT_NE(n, nullptr);
        // Nothing plays in this test, so the made-up handle is never signalled; it only has to be
        // non-null to be accepted.
        DSBPOSITIONNOTIFY pos{10, reinterpret_cast<HANDLE>(1)};
        run(Step::SetNotificationPositions, [&] { return n->SetNotificationPositions(1, &pos); });
        run(Step::Lock, [&] {
            void* p1;
            DWORD n1;
            HRESULT hr = b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0);
            // A failed Lock holds nothing, so only a successful one is unlocked.
            if (SUCCEEDED(hr)) b->Unlock(p1, n1, nullptr, 0);
            return hr;
        });
        // Exactly one failure: zero would mean the injected step was never reached.
        EXPECT_EQ(failures, 1);
        n->Release();
        b->Release();
        primary->Release();
        d->Release();
    }
}

TEST_F(DeviceSetup, ReleasedObjectsCloseTheOutput) {
    MakeBuffer(PcmFormat(1, 100, 16), 400);
    IDirectSoundNotify* n = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&n)), DS_OK);
    EXPECT_EQ(dsound::Live().notifies, 1u);
    ds->Release();  // the buffer keeps its device alive
    ds = nullptr;
    EXPECT_EQ(dsound::Live().devices, 1u);
    buffer->Release();  // the notify interface keeps the buffer
    // Cleared so that TearDown does not release the reference a second time.
    buffer = nullptr;
    EXPECT_EQ(dsound::Live().buffers, 1u);
    EXPECT_EQ(device->OpenOutputs(), 1u);
    // The last reference in the chain: the notify interface held the buffer, the buffer held the
    // device, and the output closes with them.
    n->Release();
    EXPECT_EQ(device->OpenOutputs(), 0u);
}

}  // namespace
