// The sound server back-end (libpulse; PipeWire desktops serve it through pipewire-pulse). One
// threaded main loop and context per process, kept by the back-end and made again on the next
// Connect once it failed or stopped answering. Every call into the server is made under the
// loop's lock. Nothing waits for the server's answer (the window's thread calls in): opening a
// stream, Play, Pause, a reposition and the volume only ask, and a stream the server has not
// made ready within two seconds is lost as not answering. The stream runs in the
// buffer's own format behind a deep server buffer: Pause corks, a reposition flushes, Play
// uncorks, so each acts at once however much was sent. Every write names its absolute index, so
// a region written again after it was sent goes again to its place, and the play cursor follows
// what the server has played.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output.h"
#include "platform/kernel/debug_output.h"

namespace dsound {
namespace {

std::mutex mediaNameLock;
std::string mediaName;  // under mediaNameLock; empty: the program's name

// The program's (SetProgramName), under mediaNameLock; a function's own, as it may be set
// before main.
struct ProgramNames {
    std::string name, id;
};
ProgramNames& Program() {
    static ProgramNames names;
    return names;
}

class PulseOutput;
// Taken before the loop's lock, never inside it.
std::mutex volumeLock;
PulseOutput* volumeStream = nullptr;  // the newest open stream, under volumeLock
double mediaVolume = 1.0;             // under volumeLock

pa_sample_format_t PulseFormatOf(const WAVEFORMATEX& f) {
    if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return PA_SAMPLE_FLOAT32LE;
    switch (f.wBitsPerSample) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        default:
            return PA_SAMPLE_S32LE;
    }
}

// Holds the main loop's lock for a scope (not on the loop's own thread).
class Locked {
  public:
    explicit Locked(pa_threaded_mainloop* m) : m_(m) { pa_threaded_mainloop_lock(m_); }
    ~Locked() { pa_threaded_mainloop_unlock(m_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    pa_threaded_mainloop* m_;
};

// An output whose stream waits for the context to be ready (the server's answer to our hello).
struct ContextWaiter {
    virtual ~ContextWaiter() = default;
    // On the loop's thread, under the lock: the context's state changed.
    virtual void OnContext() = 0;
};

// The connection: a main loop thread and one context, shared by every session and output opened
// on it.
struct Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    ~Connection() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
    bool Dead() const {
        pa_context_state_t s = pa_context_get_state(context);
        return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    }
    bool Ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }
    // Under the lock: waits until done() or the server dies; false after two seconds without
    // it (the server does not answer: stopped or stuck), and at once from then on.
    template <class Done>
    bool WaitUntil(Done done) {
        if (hung) return done();
        bool late = false;
        struct Alarm {
            bool* late;
            pa_threaded_mainloop* loop;
        } alarm{&late, loop};
        pa_time_event* t = pa_context_rttime_new(
            context, pa_rtclock_now() + 2 * PA_USEC_PER_SEC,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* a) {
                auto* al = static_cast<Alarm*>(a);
                *al->late = true;
                pa_threaded_mainloop_signal(al->loop, 0);
            },
            &alarm);
        while (!done() && !Dead() && !late) pa_threaded_mainloop_wait(loop);
        if (t) pa_threaded_mainloop_get_api(loop)->time_free(t);
        if (late && !done()) hung = true;
        return done();
    }
    // A server that left an output unanswered: the next Connect makes a new connection.
    bool hung = false;                    // under the lock
    std::vector<ContextWaiter*> waiting;  // under the lock
    void Unwait(ContextWaiter* w) { std::erase(waiting, w); }
    static void OnState(pa_context*, void* self) {
        auto* c = static_cast<Connection*>(self);
        pa_threaded_mainloop_signal(c->loop, 0);
        const std::vector<ContextWaiter*> now = c->waiting;  // they leave the list as they go
        for (ContextWaiter* w : now)
            if (std::find(c->waiting.begin(), c->waiting.end(), w) != c->waiting.end())
                w->OnContext();
    }
};

std::u16string ServerError(const char* what, pa_context* c) {
    return kernel::FromUtf8(std::string(what) + ": " + pa_strerror(pa_context_errno(c)));
}

// How old the server's last timing answer may be before the timer asks again.
constexpr pa_usec_t kTimingAge = 2 * PA_USEC_PER_SEC;

class PulseOutput final : public Output, private ContextWaiter {
  public:
    PulseOutput(std::shared_ptr<Connection> conn, const WAVEFORMATEX& f, Source source)
        : conn_(std::move(conn)), source_(std::move(source)), B_(f.nBlockAlign) {
        spec_.format = PulseFormatOf(f);
        spec_.rate = f.nSamplesPerSec;
        spec_.channels = static_cast<uint8_t>(f.nChannels);
        rate_ = f.nSamplesPerSec;
    }

    // Under no lock. Checks what it can here and asks the server for the stream; never waits
    // for it (the window's thread opens). On failure sets the reason; *hr says which kind.
    bool Connect(HRESULT* hr) {
        Locked l(conn_->loop);
        if (conn_->Dead()) {
            *hr = DSERR_NODRIVER;
            SetErrorText(u"the sound server went away");
            return false;
        }
        if (!pa_sample_spec_valid(&spec_)) {
            *hr = DSERR_BADFORMAT;
            SetErrorText(u"the sound server does not take this format");
            return false;
        }
        timer_ =
            pa_context_rttime_new(conn_->context, PA_USEC_INVALID, &PulseOutput::OnTimer, this);
        watch_ =
            pa_context_rttime_new(conn_->context, PA_USEC_INVALID, &PulseOutput::OnWatch, this);
        playOut_ =
            pa_context_rttime_new(conn_->context, PA_USEC_INVALID, &PulseOutput::OnPlayedOut, this);
        deadline_ = pa_context_rttime_new(conn_->context, pa_rtclock_now() + 2 * PA_USEC_PER_SEC,
                                          &PulseOutput::OnDeadline, this);
        if (!conn_->Ready()) {  // the stream is asked for once the server answered our hello
            conn_->waiting.push_back(this);
            return true;
        }
        std::u16string why;
        if (!AskForStream(hr, &why)) {
            SetErrorText(std::move(why));
            return false;
        }
        return true;
    }

    // Under volumeLock, not the loop's. Sent, not waited for; while the stream is not ready it
    // is kept and sent before anything plays (the stream starts corked).
    bool SetVolume(double linear) {
        Locked l(conn_->loop);
        if (dead_) return false;
        if (pending_) {
            volume_ = linear;
            return true;
        }
        return SendVolume(linear);
    }

    ~PulseOutput() override {
        {
            std::lock_guard v(volumeLock);
            if (volumeStream == this) volumeStream = nullptr;
        }
        Locked l(conn_->loop);
        conn_->Unwait(this);
        for (pa_time_event* t : {timer_, watch_, playOut_, deadline_})
            if (t) pa_threaded_mainloop_get_api(conn_->loop)->time_free(t);
        for (pa_operation* o : {timing_, rebase_, halt_, flush_, first_}) {
            if (o == nullptr) continue;
            pa_operation_cancel(o);
            pa_operation_unref(o);
        }
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
            if (pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
                // Not made yet, so it cannot be ended yet: ended once the server makes it, or it
                // would stay on the server, corked, as long as the connection.
                pa_stream_set_state_callback(stream_, &PulseOutput::EndOnceMade, nullptr);
                return;
            }
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);  // no wait: the server finishes it
            pa_stream_unref(stream_);
        }
    }
    // On the loop's thread: a stream whose output closed before the server made it.
    static void EndOnceMade(pa_stream* s, void*) {
        const pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY) {
            pa_stream_disconnect(s);  // terminated: here again
        } else if (!PA_STREAM_IS_GOOD(st)) {
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
        }
    }

  private:
    // Under the lock, the context ready: makes the stream and connects it. False with *why and
    // *hr when the server's library refuses it here.
    bool AskForStream(HRESULT* hr, std::u16string* why) {
        pa_channel_map map;
        // WAVE's speaker order for the channel count; channels past its 18 are auxiliary.
        pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_WAVEEX);
        pa_proplist* props = pa_proplist_new();
        std::string title;
        {
            std::lock_guard n(mediaNameLock);
            title = !mediaName.empty()        ? mediaName
                    : !Program().name.empty() ? Program().name
                                              : "audio";
        }
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        // The stream's name is its media.name: what the sound settings list under the program.
        stream_ = pa_stream_new_with_proplist(conn_->context, title.c_str(), &spec_, &map, props);
        pa_proplist_free(props);
        if (stream_ == nullptr) {
            *hr = DSERR_BADFORMAT;
            *why = ServerError("the sound server refused the stream", conn_->context);
            return false;
        }
        pa_stream_set_state_callback(stream_, &PulseOutput::OnState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::OnWritable, this);
        pa_stream_set_underflow_callback(stream_, &PulseOutput::OnUnderflow, this);

        // A second queued on the server: it and we wake a few times a second. Playback starts
        // on the first frame (prebuf), so a Play after a flush is heard at once.
        const uint32_t second = rate_ * B_;
        pa_buffer_attr attr;
        attr.tlength = second;
        attr.maxlength = 2 * second;
        attr.minreq = std::max<uint32_t>(B_, second / 4 - second / 4 % B_);
        attr.prebuf = B_;
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            *hr = DSERR_NODRIVER;
            *why = ServerError("the sound server refused the stream", conn_->context);
            return false;
        }
        return true;
    }

    // The context's state changed while the stream waited for it.
    void OnContext() override {
        if (dead_) return conn_->Unwait(this);
        const pa_context_state_t st = pa_context_get_state(conn_->context);
        if (st == PA_CONTEXT_READY) {
            conn_->Unwait(this);
            HRESULT hr = DS_OK;
            std::u16string why;
            if (!AskForStream(&hr, &why)) Lose(why);
        } else if (!PA_CONTEXT_IS_GOOD(st)) {
            Lose(ServerError("no sound server", conn_->context));
        }
    }
    // The stream is ready: where the server writes is asked, and until the answer the output
    // still waits.
    void OnStreamReady() {
        if (first_ != nullptr) return;
        first_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnFirstTiming, this);
        if (first_ == nullptr) Lose(u"the sound server went away");
    }
    static void OnFirstTiming(pa_stream* s, int ok, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->first_) pa_operation_unref(std::exchange(o->first_, nullptr));
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
        if (o->dead_) return;
        const pa_timing_info* ti = ok ? pa_stream_get_timing_info(s) : nullptr;
        if (ti == nullptr) return o->Lose(u"the sound server went away");
        o->base_ = ti->write_index;
        const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s);
        o->aheadMost_ = (granted ? granted->tlength : o->rate_ * o->B_) / o->B_;
        o->pending_ = false;
        pa_context_rttime_restart(o->conn_->context, o->deadline_, PA_USEC_INVALID);
        // Taken in order: the volume is in place before the uncork.
        if (o->volume_ >= 0) o->SendVolume(std::exchange(o->volume_, -1.0));
        if (o->running_) o->Play();
    }
    // Neither the context nor the stream ready two seconds after the open: the server does not
    // answer (stopped or stuck), and the next Connect makes a new connection.
    static void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (!o->pending_ || o->dead_) return;
        o->conn_->hung = true;
        if (!std::exchange(o->silent_, true))
            OutputDebugStringW(u"the sound server does not answer");
        o->Lose(u"the sound server does not answer");
    }
    // Under the lock: gone for good, said once.
    void Lose(const std::u16string& why) {
        if (dead_) return;
        conn_->Unwait(this);
        dead_ = true;
        if (source_.lost) source_.lost(why);
        pa_threaded_mainloop_signal(conn_->loop, 0);
    }
    bool SendVolume(double linear) {
        pa_cvolume volume;
        pa_cvolume_set(&volume, spec_.channels, pa_sw_volume_from_linear(linear));
        pa_operation* o = pa_context_set_sink_input_volume(
            conn_->context, pa_stream_get_index(stream_), &volume, nullptr, nullptr);
        Ask(o);
        return o != nullptr;
    }

  public:
    // Start and Pause ask and never wait (the window's thread calls them): the server takes
    // them in order, so what it holds plays on from where the cork stopped it, however late it
    // answers. Before the stream is ready they are only kept.
    void Start() override {
        Locked l(conn_->loop);
        if (dead_) return;
        running_ = true;
        if (!pending_) Play();
    }

  private:
    // Under the lock, running and ready.
    void Play() {
        if (flushOwed_) {  // the old place's end no longer matters
            EndPlayOut();
            CancelHalt();
            Flushing();
            return;
        }
        if (flush_) return;  // its answer starts the stream
        EndPlayOut();        // what it plays goes on
        Fill();
        if (corked_) {
            Ask(pa_stream_cork(stream_, 0, nullptr, nullptr));
            corked_ = false;
        }
        if (!Gone()) Track();
    }

  public:
    void Pause() override {
        Locked l(conn_->loop);
        if (dead_) return;
        running_ = false;
        if (pending_) return;
        StopTimer();
        EndPlayOut();
        dryHeard_ = 0;                     // the server says where it stopped
        if (flush_ || flushOwed_) return;  // corked, nothing sent since
        // The cursor holds where it was last seen until the server says where it stopped:
        // the clock runs ahead of what a stalled server plays, and the cursor going back over
        // a notification would count a pass twice. The stream plays on until that answer, so
        // what the cursor was told and the server has yet to read plays out without a gap (a
        // cork and an uncork in between would put silence before it).
        AskHalt(false);
        Gone();
    }

    // Asks too: nothing is sent until the server says where it writes after the flush, and a
    // stream that was playing starts again then.
    void Flush(const std::function<void()>& reposition) override {
        Locked l(conn_->loop);
        if (dead_ || pending_) {  // nothing sent yet: frame 0 is the next either way
            reposition();
            return;
        }
        StopTimer();
        // Paused, where it stopped not yet known or still playing out: what the cursor was told
        // is heard before the server drops it (a file's end stops on the cursor's word).
        const bool owed = !running_ && (halt_ != nullptr || playingOut_);
        if (!owed) {
            CancelHalt();
            EndPlayOut();
        }
        written_ = 0;
        lastHeard_ = dryHeard_ = 0;
        underflow_ = rebasing_ = false;
        pendingFrom_ = UINT64_MAX;
        pendingTo_ = 0;
        for (pa_operation** o : {&rebase_, &flush_}) {
            if (*o == nullptr) continue;
            pa_operation_cancel(*o);
            pa_operation_unref(std::exchange(*o, nullptr));
        }
        reposition();
        if (owed) {
            flushOwed_ = true;
            if (playingOut_ || !corked_) SilencePastTold(haltAt_);
            return;
        }
        Flushing();
    }
    // Under the lock: corks and flushes, and asks where the server writes now.
    void Flushing() {
        if (!corked_) {
            Ask(pa_stream_cork(stream_, 1, nullptr, nullptr));
            corked_ = true;
        }
        Ask(pa_stream_flush(stream_, nullptr, nullptr));
        told_ = 0;
        flushOwed_ = false;
        flush_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnFlushed, this);
        Watch();
        Gone();
    }
    static void OnFlushed(pa_stream* s, int ok, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->flush_) pa_operation_unref(std::exchange(o->flush_, nullptr));
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
        o->Answered();
        const pa_timing_info* ti = ok ? pa_stream_get_timing_info(s) : nullptr;
        if (o->dead_ || ti == nullptr) return;
        // After a flush the server writes from where it reads; our indexes start there.
        o->base_ = ti->write_index;
        if (!o->running_) return;
        o->Fill();
        Ask(pa_stream_cork(s, 0, nullptr, nullptr));
        o->corked_ = false;
        if (!o->Gone()) o->Track();
    }

    void Rewritten(std::uint64_t from, std::uint64_t frames) override {
        Locked l(conn_->loop);
        if (dead_ || pending_) return;
        if (rebasing_) {  // no index to put them at yet: once the server says
            pendingFrom_ = std::min(pendingFrom_, from);
            pendingTo_ = std::max(pendingTo_, from + frames);
            return;
        }
        Resend(from, from + frames);
    }

  private:
    // Under the lock: sends frames [from, end) again where they were sent, those not yet heard.
    void Resend(std::uint64_t from, std::uint64_t end) {
        end = std::min(end, written_);
        from = std::max(from, Heard());
        while (from < end) {
            void* data = nullptr;
            size_t bytes = static_cast<size_t>(end - from) * B_;
            if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || bytes < B_) return;
            const DWORD n = static_cast<DWORD>(bytes / B_);
            source_.resend(from, static_cast<BYTE*>(data), n);
            pa_stream_write(stream_, data, std::size_t{n} * B_, nullptr, Index(from),
                            PA_SEEK_ABSOLUTE);
            from += n;
        }
    }

  public:
    void Written() override {
        Locked l(conn_->loop);
        if (running_ && !dead_ && !pending_) Fill();
    }

    void Refresh() override {
        Locked l(conn_->loop);
        if (dead_ || !running_ || pending_) return;
        Tell(Heard());
    }

    bool Alive() override { return !dead_.load(); }

  private:
    // Under the lock: true once the output is gone; a server that stopped answering goes so.
    bool Gone() {
        if (conn_->hung && !dead_) {
            dead_ = true;
            if (source_.lost) source_.lost(u"the sound server does not answer");
        }
        return dead_;
    }

    // Under the lock: absolute byte index of output frame f.
    int64_t Index(std::uint64_t f) const { return base_ + static_cast<int64_t>(f * B_); }

    // Under the lock: frames heard since the last flush, by the server's clock. The clock runs
    // on between the server's answers; a server that stopped has played no more than it last
    // asked for: it keeps its buffer full (what was sent and what it asks) but for less than a
    // request.
    std::uint64_t Heard() {
        // Run dry, its clock stops: all that was sent has been heard.
        if (rebasing_ || underflow_ || flush_ || flushOwed_) return lastHeard_;
        pa_usec_t t = 0;
        if (pa_stream_get_time(stream_, &t) < 0) return 0;
        const int64_t at = static_cast<int64_t>(pa_usec_to_bytes(t, &spec_));
        if (at <= base_) return 0;
        std::uint64_t heard = static_cast<std::uint64_t>(at - base_) / B_;
        if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_)) {
            const std::uint64_t full = a->tlength > a->minreq ? (a->tlength - a->minreq) / B_ : 0;
            size_t asked = pa_stream_writable_size(stream_);  // asked for, not sent (held back)
            if (asked == static_cast<size_t>(-1)) asked = 0;
            const std::uint64_t most = written_ + asked / B_;
            heard = std::min(heard, most > full ? most - full : 0);
        }
        // Run dry, the clock stopped behind what was heard (OnUnderflow): it holds until the
        // clock passes it.
        if (heard < dryHeard_)
            heard = dryHeard_;
        else
            dryHeard_ = 0;
        lastHeardAt_ = pa_rtclock_now();
        return lastHeard_ = std::min(heard, written_);
    }

    static void OnHalted(pa_stream* s, int ok, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->halt_) pa_operation_unref(std::exchange(o->halt_, nullptr));
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
        o->Answered();
        if (o->dead_) return;
        // Played on since (a Start before the answer): the clock takes it from here.
        if (ok && o->haltSeeks_ == o->seeks_ &&
            o->Stopped(pa_stream_get_timing_info(s), o->haltAt_, !o->running_))
            return;  // playing out
        if (o->flushOwed_)
            o->Flushing();
        else if (!o->running_ && !o->corked_)
            o->AskHalt(true);  // it has played what was told: it stops, and says where
    }
    // Under the lock: asks where the server is, the stream corked first when `cork`. Playing,
    // it is corked anyway when the answer is slow to come (a stalled server then takes the
    // cork as soon as it runs again, before it plays on).
    void AskHalt(bool cork) {
        if (cork && !corked_) {
            Ask(pa_stream_cork(stream_, 1, nullptr, nullptr));
            corked_ = true;
        }
        CancelHalt();
        if (!flushOwed_) {  // else what it plays out is still the old place's
            haltAt_ = written_;
            haltSeeks_ = seeks_;
        }
        halt_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnHalted, this);
        Watch();
        if (!corked_)
            pa_context_rttime_restart(conn_->context, playOut_, pa_rtclock_now() + kAnswerSoon);
    }
    void CancelHalt() {
        if (halt_ == nullptr) return;
        pa_operation_cancel(halt_);
        pa_operation_unref(std::exchange(halt_, nullptr));
    }
    // Under the lock: a halted stream's timing (corked, or playing on until it has read what
    // the cursor was told), asked when `written` frames were sent (the reply counts every write
    // made before the request, none after it); exact: the cursor goes where the server stopped.
    // True when it plays on a little first: the clock may have told the cursor of frames the server
    // had not played yet (pipewire-pulse reports no latency for its graph, so under load its clock
    // runs a quantum or two ahead), and a player that stops at its file's end on the cursor's word
    // would lose them.
    bool Stopped(const pa_timing_info* ti, std::uint64_t written, bool exact) {
        if (ti == nullptr) return false;
        if (rebasing_ && !ti->write_index_corrupt) {
            base_ = ti->write_index - static_cast<int64_t>(written * B_);
            rebasing_ = false;
            if (pendingFrom_ < pendingTo_) Resend(pendingFrom_, pendingTo_);
            pendingFrom_ = UINT64_MAX;
            pendingTo_ = 0;
        }
        if (!exact || ti->read_index_corrupt || rebasing_ || underflow_) return false;
        const int64_t read = ti->read_index;
        const std::uint64_t heard =
            read <= base_
                ? 0
                : std::min<std::uint64_t>(static_cast<std::uint64_t>(read - base_) / B_, written);
        const pa_usec_t now = pa_rtclock_now();
        const pa_usec_t owed = heard < told_ ? (told_ - heard) * PA_USEC_PER_SEC / rate_ : 0;
        // More than that was a stall, where the cursor rather goes back.
        if (owed > 0 && owed <= kPlayOutMost && (!playingOut_ || now < playOutUntil_)) {
            if (!playingOut_) playOutUntil_ = now + owed + PA_USEC_PER_SEC / 2;
            playingOut_ = true;
            if (flushOwed_) SilencePastTold(written);
            if (corked_) Ask(pa_stream_cork(stream_, 0, nullptr, nullptr));
            corked_ = false;
            pa_context_rttime_restart(conn_->context, playOut_, now + owed + PA_USEC_PER_MSEC);
            return true;
        }
        EndPlayOut();
        if (flushOwed_) return false;  // the cursor is at its new place
        if (!corked_) return false;    // still playing: where it stops is asked after the cork
        lastHeard_ = told_ = heard;
        source_.heard(heard, true);
        return false;
    }
    // Played out what was owed (on the loop's thread): asks whether the server has read it
    // (it reads in whole quanta), and halts once it has. A question still unanswered: halts.
    static void OnPlayedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->dead_ || o->running_ || o->corked_) return;
        o->AskHalt(o->halt_ != nullptr);
    }
    // Under the lock, a flush owed: what was sent past the told frame is dropped anyway, so a
    // cork that comes late plays silence there, never what the new place plays again.
    void SilencePastTold(std::uint64_t end) {
        const int silence = spec_.format == PA_SAMPLE_U8 ? 0x80 : 0;
        for (std::uint64_t from = told_; from < end;) {
            void* data = nullptr;
            size_t bytes = static_cast<size_t>(end - from) * B_;
            if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || bytes < B_) return;
            const std::size_t n = bytes / B_;
            std::memset(data, silence, n * B_);
            pa_stream_write(stream_, data, n * B_, nullptr, Index(from), PA_SEEK_ABSOLUTE);
            from += n;
        }
    }
    void EndPlayOut() {
        if (!playingOut_) return;
        playingOut_ = false;
        pa_context_rttime_restart(conn_->context, playOut_, PA_USEC_INVALID);
    }
    // Under the lock: moves the cursor on to `heard` (by the clock); the next notification's
    // distance.
    std::uint64_t Tell(std::uint64_t heard) {
        told_ = std::max(told_, heard);
        return source_.heard(heard, false);
    }
    // Under the lock: an operation whose answer nobody waits for.
    static void Ask(pa_operation* o) {
        if (o) pa_operation_unref(o);
    }

    // Under the lock: sends what the server asks for, from the source's write position. After an
    // underflow where the server read on past what we sent, into silence, what follows goes where
    // it reads now (so nothing sent is skipped), our index of it known once the server says.
    void Fill() {
        if (flush_ || flushOwed_) return;  // no index yet
        const std::uint64_t before = written_;
        for (;;) {
            size_t want = pa_stream_writable_size(stream_);
            if (want == static_cast<size_t>(-1) || want < B_) break;
            // Never further ahead of what was heard than the server's buffer: past it the
            // player may not have refilled yet (a server catching up after a stall asks more).
            const std::uint64_t ahead = written_ - std::min(written_, Heard());
            if (ahead >= aheadMost_) break;
            want = std::min<size_t>(want, static_cast<size_t>(aheadMost_ - ahead) * B_);
            void* data = nullptr;
            size_t bytes = want - want % B_;
            if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || bytes < B_) break;
            const DWORD n = source_.send(static_cast<BYTE*>(data), static_cast<DWORD>(bytes / B_));
            if (n == 0) {
                pa_stream_cancel_write(stream_);
                break;
            }
            if (underflow_) {
                pa_stream_write(stream_, data, std::size_t{n} * B_, nullptr, 0,
                                PA_SEEK_RELATIVE_ON_READ);
                underflow_ = false;
                rebasing_ = true;
                ++seeks_;
            } else if (rebasing_) {
                pa_stream_write(stream_, data, std::size_t{n} * B_, nullptr, 0, PA_SEEK_RELATIVE);
            } else {
                pa_stream_write(stream_, data, std::size_t{n} * B_, nullptr, Index(written_),
                                PA_SEEK_ABSOLUTE);
            }
            written_ += n;
        }
        if (rebasing_ && rebase_ == nullptr && written_ != before) {
            rebaseAt_ = written_;
            rebaseSeeks_ = seeks_;
            rebase_ = pa_stream_update_timing_info(stream_, &PulseOutput::OnRebase, this);
        }
    }
    static void OnRebase(pa_stream* s, int ok, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->rebase_) pa_operation_unref(std::exchange(o->rebase_, nullptr));
        const pa_timing_info* ti = ok ? pa_stream_get_timing_info(s) : nullptr;
        if (o->rebasing_ && ti != nullptr && !ti->write_index_corrupt &&
            o->rebaseSeeks_ == o->seeks_) {
            // The reply counts every write made before the request, none after it.
            o->base_ = ti->write_index - static_cast<int64_t>(o->rebaseAt_ * o->B_);
            o->rebasing_ = false;
            if (o->pendingFrom_ < o->pendingTo_) o->Resend(o->pendingFrom_, o->pendingTo_);
            o->pendingFrom_ = UINT64_MAX;
            o->pendingTo_ = 0;
        } else if (o->rebasing_ && o->running_ && !o->dead_) {
            // Another underflow since, or no answer: ask again.
            o->rebaseAt_ = o->written_;
            o->rebaseSeeks_ = o->seeks_;
            o->rebase_ = pa_stream_update_timing_info(s, &PulseOutput::OnRebase, o);
        }
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
    }
    static void OnUnderflow(pa_stream* s, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (!o->running_ || o->dead_ || o->written_ == 0 || o->rebasing_) return;
        // Told late: what was written since goes on where it was put (the server waits for it).
        const int64_t at = pa_stream_get_underflow_index(s);
        if (at >= 0 && at < o->Index(o->written_)) return;
        o->lastHeard_ = std::max(o->lastHeard_, o->written_);
        o->Tell(o->lastHeard_);
        // Run dry where the next write goes (a stream with a prebuffer holds its read index
        // there): writes go on at their index, no seek and no question. The clock stops until
        // more comes, so the cursor holds at all that was sent, as the player refills on it.
        if (at == o->Index(o->written_))
            o->dryHeard_ = o->lastHeard_;
        else
            o->underflow_ = true;
    }

    // Under the lock: moves the cursor to what was heard and wakes when the next notification
    // offset will be, or once the server's clock wants a fresh answer.
    void Track() {
        if (!running_ || dead_) return;
        Fill();  // what it held back until more was heard
        const std::uint64_t next = Tell(Heard());
        pa_usec_t wait = kTimingAge;
        if (next > 0) wait = std::min<pa_usec_t>(wait, next * PA_USEC_PER_SEC / rate_ + 1000);
        wait = std::max<pa_usec_t>(wait, 5 * PA_USEC_PER_MSEC);
        pa_context_rttime_restart(conn_->context, timer_, pa_rtclock_now() + wait);
    }
    void StopTimer() {
        if (timer_) pa_context_rttime_restart(conn_->context, timer_, PA_USEC_INVALID);
    }

    static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (!o->running_ || o->dead_) return;
        if (o->timing_) return;  // its reply tracks on
        // Between the server's answers its clock runs on here: asking on every wake-up would
        // wake the server's two threads each time. A fresh answer every few seconds keeps it
        // true; one taken while the stream did not play (run dry) holds the clock still.
        const pa_timing_info* ti = pa_stream_get_timing_info(o->stream_);
        if (ti != nullptr && ti->playing && pa_timeval_age(&ti->timestamp) < kTimingAge) {
            o->Track();
            return;
        }
        o->timing_ = pa_stream_update_timing_info(o->stream_, &PulseOutput::OnTiming, o);
        o->Watch();
    }
    static void OnTiming(pa_stream*, int ok, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->timing_) pa_operation_unref(std::exchange(o->timing_, nullptr));
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
        o->Answered();
        if (ok) o->Track();
    }
    // Under the lock: a question asked (a pause's, the clock's). A server that leaves it
    // unanswered for two seconds is said not to answer; the output waits on, as a server
    // stopped and resumed goes on from where it stopped.
    void Watch() {
        if (watch_ && !watching_) {
            pa_context_rttime_restart(conn_->context, watch_,
                                      pa_rtclock_now() + 2 * PA_USEC_PER_SEC);
            watching_ = true;
        }
    }
    void Answered() {
        if (watch_) pa_context_rttime_restart(conn_->context, watch_, PA_USEC_INVALID);
        watching_ = false;
        if (std::exchange(silent_, false) && !dead_)
            OutputDebugStringW(u"the sound server answers again");
    }
    static void OnWatch(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        o->watching_ = false;
        if (o->dead_ || (o->halt_ == nullptr && o->timing_ == nullptr && o->flush_ == nullptr))
            return;
        if (!std::exchange(o->silent_, true))
            OutputDebugStringW(u"the sound server does not answer");
    }

    static void OnWritable(pa_stream*, size_t, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        if (o->running_ && !o->dead_ && !o->pending_) o->Fill();
    }
    static void OnState(pa_stream* s, void* self) {
        auto* o = static_cast<PulseOutput*>(self);
        pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY && o->pending_ && !o->dead_) o->OnStreamReady();
        if (o->pending_ && !PA_STREAM_IS_GOOD(st)) {
            o->Lose(o->conn_->Dead()
                        ? u"the sound server went away"
                        : ServerError("the sound server refused the stream", o->conn_->context));
        } else if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !o->dead_) {
            // The cursor ends where the sound did: the stream's clock is gone with it, so from
            // the last reading on by the time since.
            if (o->running_ && !o->rebasing_ && !o->underflow_ && o->lastHeardAt_ != 0) {
                const pa_usec_t since = pa_rtclock_now() - o->lastHeardAt_;
                const std::uint64_t more = since * o->rate_ / PA_USEC_PER_SEC;
                o->source_.heard(std::min(o->lastHeard_ + more, o->written_), false);
            }
            o->dead_ = true;
            if (o->source_.lost)
                o->source_.lost(o->conn_->Dead()
                                    ? u"the sound server went away"
                                    : u"the sound server ended the stream (removed from the "
                                      u"sound settings?)");
        }
        pa_threaded_mainloop_signal(o->conn_->loop, 0);
    }

    std::shared_ptr<Connection> conn_;
    Source source_;
    const DWORD B_;
    DWORD rate_ = 0;
    pa_sample_spec spec_{};
    // Under the loop's lock:
    pa_stream* stream_ = nullptr;
    pa_time_event* timer_ = nullptr;
    pa_time_event* watch_ = nullptr;  // a question's deadline
    // Until the stream is ready and the server said where it writes, what is asked is only
    // kept: nothing is sent and nothing heard. Two seconds at most (deadline_).
    bool pending_ = true;
    pa_time_event* deadline_ = nullptr;
    pa_operation* first_ = nullptr;  // the first question where the server writes
    double volume_ = -1.0;           // set while pending
    bool watching_ = false;
    bool silent_ = false;  // said not to answer, and no answer since
    // The timer's timing request in flight: cancelled with the output, whose pointer it holds.
    pa_operation* timing_ = nullptr;
    // An underflow's new data went where the server read: its index is asked (rebase_) and
    // until the answer (rebasing_) the heard position holds and nothing is sent again.
    bool underflow_ = false;
    bool rebasing_ = false;
    pa_operation* rebase_ = nullptr;
    // A pause's question where the cork stopped: its answer may come late (a stalled server).
    pa_operation* halt_ = nullptr;
    pa_operation* flush_ = nullptr;  // a flush's question where the server writes now
    std::uint64_t haltAt_ = 0;       // written_ when it was asked
    unsigned haltSeeks_ = 0;         // seeks_ when it was asked
    std::uint64_t rebaseAt_ = 0;     // written_ when the index was asked
    unsigned seeks_ = 0;             // writes put where the server read
    unsigned rebaseSeeks_ = 0;       // seeks_ when the index was asked
    std::uint64_t pendingFrom_ = UINT64_MAX, pendingTo_ = 0;  // rewritten while rebasing
    std::uint64_t lastHeard_ = 0;                             // the last Heard()
    pa_usec_t lastHeardAt_ = 0;                               // when
    std::uint64_t aheadMost_ = 0;                             // frames: the server's target buffer
    int64_t base_ = 0;           // the server's index of output frame 0
    std::uint64_t written_ = 0;  // frames sent since the last flush
    // Run dry at the end of all that was sent: that end, held until the clock passes it.
    std::uint64_t dryHeard_ = 0;
    bool running_ = false;
    bool corked_ = true;
    std::uint64_t told_ = 0;  // the furthest the clock moved the cursor since the last flush
    // Paused, playing on until what the cursor was told is heard (playOut_ ends it, and corks a
    // halt whose answer is late).
    pa_time_event* playOut_ = nullptr;
    bool playingOut_ = false;
    pa_usec_t playOutUntil_ = 0;  // then it halts where it is
    bool flushOwed_ = false;      // a reposition's flush, made once the play-out ends
    static constexpr pa_usec_t kPlayOutMost = PA_USEC_PER_SEC / 5;
    static constexpr pa_usec_t kAnswerSoon = PA_USEC_PER_SEC / 10;  // a halt's question
    std::atomic<bool> dead_{false};
};

class PulseSession final : public Session {
  public:
    explicit PulseSession(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}
    Limits limits() const override { return {PA_RATE_MAX, PA_CHANNELS_MAX}; }
    std::unique_ptr<Output> Open(const WAVEFORMATEX& f, Source source, HRESULT* hr) override {
        auto out = std::make_unique<PulseOutput>(conn_, f, std::move(source));
        if (!out->Connect(hr)) return nullptr;
        // Still corked: a volume set earlier is in place before anything is heard.
        std::lock_guard v(volumeLock);
        volumeStream = out.get();
        if (mediaVolume != 1.0) out->SetVolume(mediaVolume);
        return out;
    }

  private:
    std::shared_ptr<Connection> conn_;
};

class PulseBackend final : public Backend {
  public:
    // The connection made before, while it works; else a new one, so that a server restarted
    // or resumed since is found.
    std::unique_ptr<Session> Connect() override {
        std::lock_guard k(keptLock_);
        unanswered_ = false;
        if (kept_) {
            bool usable;
            {
                Locked l(kept_->loop);
                usable = !kept_->Dead() && !kept_->hung;
            }
            if (usable) return std::make_unique<PulseSession>(kept_);
            kept_.reset();  // its outputs keep it until they close
        }
        auto c = NewConnection();
        if (!c) return nullptr;
        kept_ = c;
        return std::make_unique<PulseSession>(std::move(c));
    }

    bool Unanswered() const override { return unanswered_; }

  private:
    std::shared_ptr<Connection> NewConnection() {
        auto c = std::make_shared<Connection>();
        c->loop = pa_threaded_mainloop_new();
        if (c->loop == nullptr) return Refuse(u"no sound server main loop");
        pa_proplist* props = pa_proplist_new();
        std::string name, id;
        {
            std::lock_guard n(mediaNameLock);
            name = Program().name;
            id = Program().id;
        }
        if (!id.empty()) {
            pa_proplist_sets(props, PA_PROP_APPLICATION_ID, id.c_str());
            pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, id.c_str());
            pa_proplist_sets(props, "application.desktop_entry", id.c_str());
        }
        c->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop),
                                                  name.empty() ? nullptr : name.c_str(), props);
        pa_proplist_free(props);
        if (c->context == nullptr) return Refuse(u"no sound server context");
        pa_context_set_state_callback(c->context, &Connection::OnState, c.get());
        // Never start a server of our own: with none running, SDL takes over.
        if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Refuse(ServerError("no sound server", c->context));
        std::u16string why;
        {
            Locked l(c->loop);
            if (pa_threaded_mainloop_start(c->loop) < 0) {
                why = u"no sound server thread";
            } else {
                // Only the socket's connect is waited for: with no server it fails at once
                // (SDL then takes over), and a stopped server's socket still takes it. The
                // rest of the hello is answered later; the outputs wait for it, not we.
                Connection* raw = c.get();
                raw->WaitUntil([raw] {
                    pa_context_state_t st = pa_context_get_state(raw->context);
                    return st != PA_CONTEXT_UNCONNECTED && st != PA_CONTEXT_CONNECTING;
                });
                if (raw->hung) {
                    why = u"the sound server does not answer";
                    unanswered_ = true;
                } else if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c->context)))
                    why = ServerError("no sound server", c->context);
            }
        }
        if (!why.empty()) return Refuse(std::move(why));  // c stops its loop unlocked
        return c;
    }

    std::mutex keptLock_;  // Connect's, taken before the loop's lock
    std::shared_ptr<Connection> kept_;
    std::atomic<bool> unanswered_{false};
    static std::shared_ptr<Connection> Refuse(std::u16string why) {
        SetErrorText(std::move(why));
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<Backend> MakePulseBackend() { return std::make_shared<PulseBackend>(); }

void SetMediaName(const std::u16string& name) {
    const std::string utf8 = kernel::ToUtf8(name);
    std::lock_guard n(mediaNameLock);
    mediaName = utf8;
}

void SetProgramName(std::string name, std::string id) {
    std::lock_guard n(mediaNameLock);
    Program() = {std::move(name), std::move(id)};
}

bool SetMediaVolume(double volume) {
    std::lock_guard v(volumeLock);
    if (volumeStream == nullptr || !volumeStream->SetVolume(std::clamp(volume, 0.0, 1.0)))
        return false;
    mediaVolume = std::clamp(volume, 0.0, 1.0);
    return true;
}

double MediaVolume() {
    std::lock_guard v(volumeLock);
    return volumeStream ? mediaVolume : -1.0;
}

}  // namespace dsound
