/*
 * Runs a private sound server in a temporary directory for a test, either PulseAudio or PipeWire
 * with its PulseAudio front, and records what one of its null sinks plays. PulseServer writes the
 * configuration, starts the daemons as child processes and returns from its constructor once the
 * socket answers. PulseCapture needs such a running server: it starts a recorder process on a
 * sink's monitor and a thread that reads the recorder's pipe into a buffer shared under a mutex.
 * Inspection goes through pactl or a short-lived libpulse connection. Child pids are zero when
 * there is no process, and the clean-up paths rely on that.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Tries each PATH directory in turn, so "parec" with PATH "/opt/bin:/usr/bin" tests
// "/opt/bin/parec" and then "/usr/bin/parec". Empty entries are skipped.
bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// This process's environment with `overrides` ("NAME=value") put in place of their names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    // Inherited entries keep their order and the overrides follow, including those whose name was
    // not set before.
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The "=" is part of the comparison, so that a name matches only as a whole: for
        // "HOME=/root" the first five characters of an override must be "HOME=", which
        // "HOMEPAGE=x" does not satisfy.
        for (const auto& o : overrides) replaced |= o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// The result points into `strings`, which must outlive it and stay unchanged while it is used. The
// null at the end is how exec-style calls find the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts argv with the given environment; stdout to `stdoutFd` and stderr to `stderrFd` when
// they are not -1. Throws when the program cannot be started.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int stdoutFd,
            int stderrFd) {
    // These actions run in the child, so this process's own descriptors 0 to 2 are untouched.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is the null device, so a child never reads the test's terminal. Close-on-exec
    // drops the original descriptor in the child, while the copies made by dup2 stay open.
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    if (stdoutFd != -1) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd != -1) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, which is why the message
    // below is made from `rc`.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(devnull);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// A real connection attempt, because the socket file alone proves nothing: it may remain after its
// server was killed, and then connecting to it is refused.
bool Connectable(const std::string& socketPath) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// Blocks until the child has ended and collects its status, so that no zombie stays. A signal that
// interrupts the wait restarts it; any other error, such as the child being collected already,
// ends it.
void Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Gives an empty string for what has no name here, for example 12-bit PCM, 64-bit float or an
// extensible format tag.
std::string PulseFormatOf(const WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_PCM) {
        switch (format.wBitsPerSample) {
            case 8:
                return "u8";
            case 16:
                return "s16le";
            case 24:
                return "s24le";
            case 32:
                return "s32le";
            default:
                return "";
        }
    }
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        return "float32le";
    return "";
}

// Names the channels in the order of the wave format's speaker bits, so that channel i of the
// player's data lands on channel i of the sink. Two channels give "front-left,front-right"; with
// 19, the last has index 18, past the 18 names, and becomes "aux0".
std::string WaveChannelMap(unsigned channels) {
    static const char* const kWave[] = {
        "front-left",      "front-right",      "front-center",         "lfe",
        "rear-left",       "rear-right",       "front-left-of-center", "front-right-of-center",
        "rear-center",     "side-left",        "side-right",           "top-center",
        "top-front-left",  "top-front-center", "top-front-right",      "top-rear-left",
        "top-rear-center", "top-rear-right"};
    // A single channel is "mono", where the table would have made it "front-left".
    if (channels == 1) return "mono";
    std::string out;
    for (unsigned i = 0; i < channels; ++i) {
        if (i) out += ',';
        out += i < std::size(kWave) ? std::string(kWave[i])
                                    : "aux" + std::to_string(i - std::size(kWave));
    }
    return out;
}

// The name is built from the format, so sinks of different formats can stand side by side: 16-bit
// stereo at 44100 Hz gives "bt_s16le_2ch_44100". It has no spaces, which matters because it is put
// unquoted into scripts and commands.
PulseSink SinkFor(const WAVEFORMATEX& format) {
    PulseSink sink;
    sink.format = PulseFormatOf(format);
    sink.rate = format.nSamplesPerSec;
    sink.channels = format.nChannels;
    sink.channelMap = WaveChannelMap(format.nChannels);
    sink.name = "bt_" + sink.format + "_" + std::to_string(sink.channels) + "ch_" +
                std::to_string(sink.rate);
    return sink;
}

const char* NameOf(ServerKind kind) {
    return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

// Lets a test find out beforehand whether the programs are installed; nothing is started here. The
// first two are asked for with either kind.
bool PulseServer::Available(ServerKind kind) {
    if (!OnPath("parec") || !OnPath("pactl")) return false;
    if (kind == ServerKind::PulseAudio) return OnPath("pulseaudio");
    return OnPath("pipewire") && OnPath("wireplumber") && OnPath("pipewire-pulse") &&
           OnPath("pw-record") && OnPath("dbus-daemon");
}

PulseServer::PulseServer(std::vector<PulseSink> sinks, bool exportEnv, ServerKind kind)
    : kind_(kind), sinks_(std::move(sinks)) {
    // mkdtemp overwrites the X characters in place, so this string must be writable and holds the
    // real directory name afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "bt-pulse.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    // Must match the place where the chosen server creates its socket: Start and StartPipeWire
    // wait on these same two paths.
    address_ = "unix:" + dir_ + (kind_ == ServerKind::PipeWire ? "/pulse/native" : "/native");

    std::ofstream script(dir_ + "/server.pa");
    for (const auto& s : sinks_) {
        // norewinds: the monitor then carries each frame once, as it was played; a rewinding
        // sink hands a monitor the audio it later rewrote.
        script << "load-module module-null-sink norewinds=" << (s.rewinds ? 0 : 1)
               << " sink_name=" << s.name << " format=" << s.format << " rate=" << s.rate
               << " channels=" << s.channels;
        if (!s.channelMap.empty()) script << " channel_map=" << s.channelMap;
        script << "\n";
    }
    // The first sink in the list is the default one, so a player that names no device is heard
    // there.
    if (!sinks_.empty()) script << "set-default-sink " << sinks_.front().name << "\n";
    // Last, so that the sinks exist once the socket answers.
    script << "load-module module-native-protocol-unix socket=" << dir_
           << "/native auth-anonymous=1\n";
    // Closing writes out what is still buffered, before a daemon reads the script.
    script.close();
    if (kind_ == ServerKind::PipeWire) {
        // One graph rate, the first sink's, so that the sink's own stream is not resampled.
        std::filesystem::create_directories(dir_ + "/config/pipewire/pipewire.conf.d");
        std::filesystem::create_directories(dir_ + "/state");
        std::ofstream conf(dir_ + "/config/pipewire/pipewire.conf.d/rate.conf");
        // Without sinks there is no rate to follow, and 48000 is used.
        const unsigned rate = sinks_.empty() ? 48000 : sinks_.front().rate;
        conf << "context.properties = { default.clock.rate = " << rate
             << " default.clock.allowed-rates = [ " << rate << " ] }\n";
    }

    // The destructor does not run for an object whose constructor throws, so the bus process and
    // the directory are cleared away here before the error goes on.
    try {
        if (kind_ == ServerKind::PipeWire) {
            // Its own session bus: wireplumber and pipewire-pulse find each other there only.
            const std::string bus = dir_ + "/bus";
            int log = open((dir_ + "/server.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          "--address=unix:path=" + bus},
                         EnvironmentWith({}), log, log);
            // The child has its own copies of the descriptor; this one is no longer needed.
            close(log);
            WaitForSocket(bus, bus_, "dbus-daemon");
        }
        Start();
    } catch (...) {
        if (bus_ != 0) {
            kill(bus_, SIGKILL);
            Reap(bus_);
        }
        std::filesystem::remove_all(dir_);
        throw;
    }
    // Done last, so that a server that failed to start leaves the test's environment as it was.
    if (exportEnv) {
        const char* prev = std::getenv("PULSE_SERVER");
        // Unset and set-but-empty are kept apart, so that the destructor can restore either. The
        // text is copied because setenv may invalidate the pointer from getenv.
        hadPrevious_ = prev != nullptr;
        if (hadPrevious_) previous_ = prev;
        setenv("PULSE_SERVER", address_.c_str(), 1);
        exported_ = true;
    }
}

// The servers go before the bus they use, and the directory goes last, when they no longer hold
// their sockets and log in it.
PulseServer::~PulseServer() {
    if (pid_ != 0) Kill(SIGKILL);
    if (bus_ != 0) {
        kill(bus_, SIGKILL);
        Reap(bus_);
    }
    if (exported_) {
        if (hadPrevious_)
            setenv("PULSE_SERVER", previous_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Polls every 10 ms until `path` accepts a connection. It also watches `pid`, so that a daemon
// that dies at once is reported with its log right away and not after the 10 seconds.
void PulseServer::WaitForSocket(const std::string& path, pid_t pid, const char* what) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Connectable(path)) {
        int status = 0;
        // This call has already collected the dead process. Its number is taken out of the members
        // before Kill runs, since the system may give it to another process that would then get
        // the signal.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (pid == pid_) pid_ = 0;
            if (pid == bus_) bus_ = 0;
            std::erase(others_, pid);
            Kill(SIGKILL);
            throw std::runtime_error(std::string(what) + " ended at start:\n" + Log());
        }
        if (Clock::now() > deadline) {
            Kill(SIGKILL);
            throw std::runtime_error(std::string(what) + " did not answer within 10 s:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The order follows who connects to whom: the pipewire daemon must answer before the session
// manager and pipewire-pulse start, and pipewire-pulse must answer before pactl can load the
// sinks.
void PulseServer::StartPipeWire() {
    // Sockets left by killed daemons are removed, so the waits below see only the new ones.
    unlink((dir_ + "/pipewire-0").c_str());
    unlink((dir_ + "/pulse/native").c_str());
    // Home, runtime, configuration and state directories all point into the temporary directory,
    // which keeps the daemons away from the user's own session and settings.
    auto env = EnvironmentWith(
        {"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PIPEWIRE_RUNTIME_DIR=" + dir_,
         "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus", "PULSE_SERVER=", "PIPEWIRE_REMOTE=",
         "PULSE_RUNTIME_PATH=" + dir_ + "/pulse", "DISPLAY=", "WAYLAND_DISPLAY="});
    // Each program gets its own descriptor on the same log. Append mode keeps their lines, and
    // those from before a restart, from overwriting one another.
    auto launch = [&](const char* program) {
        int log =
            open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_t pid = Spawn({program}, env, log, log);
        close(log);
        return pid;
    };
    others_.push_back(launch("pipewire"));
    WaitForSocket(dir_ + "/pipewire-0", others_.back(), "pipewire");
    others_.push_back(launch("wireplumber"));
    // pipewire-pulse is the one kept in `pid_`, so Stall and Resume act on it, while the other two
    // are in `others_`.
    pid_ = launch("pipewire-pulse");
    WaitForSocket(dir_ + "/pulse/native", pid_, "pipewire-pulse");
    // The sinks are loaded through pactl on each start, so they are back after a restart too.
    for (const auto& s : sinks_) {
        std::string args = "load-module module-null-sink sink_name=" + s.name +
                           " format=" + s.format + " rate=" + std::to_string(s.rate) +
                           " channels=" + std::to_string(s.channels);
        if (!s.channelMap.empty()) args += " channel_map=" + s.channelMap;
        Pactl(args);
    }
    if (sinks_.empty()) return;
    // The sink shows a moment after its module loads; the session manager then makes the
    // choice the default one and links streams: wait for both.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string info;
        // Either command may fail while the sink is not there yet. The exception is swallowed,
        // `info` stays empty, the test below does not match and the loop tries again until the
        // deadline.
        try {
            Pactl("set-default-sink " + sinks_.front().name);
            info = Pactl("info");
        } catch (const std::runtime_error&) {
        }
        // The newline ends the name, so that a default sink "tone2" is not taken for "tone".
        if (info.find("Default Sink: " + sinks_.front().name + "\n") != std::string::npos) break;
        if (Clock::now() > deadline) {
            Kill(SIGKILL);
            throw std::runtime_error("wireplumber did not take the default sink:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseServer::Start() {
    if (kind_ == ServerKind::PipeWire) return StartPipeWire();
    const std::string socketPath = dir_ + "/native";
    unlink(socketPath.c_str());  // a killed daemon leaves it behind
    int log = open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // As with PipeWire, the directories are private, so the user's own configuration and running
    // server play no part.
    auto env =
        EnvironmentWith({"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                         "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
                         "DBUS_SESSION_BUS_ADDRESS=disabled:", "PULSE_SERVER="});
    // The daemon stays in the foreground, so the pid returned here is the server itself and can be
    // signalled and waited for. It loads only the given script, does not exit when idle, and logs
    // to stderr, which is the file that Log reads.
    pid_ = Spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
         "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-F", dir_ + "/server.pa"},
        env, log, log);
    close(log);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Connectable(socketPath)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has collected the process, so the number is dropped before the throw and
            // nothing signals it later.
            pid_ = 0;
            throw std::runtime_error("pulseaudio ended at start:\n" + Log());
        }
        if (Clock::now() > deadline) {
            Kill(SIGKILL);
            throw std::runtime_error("pulseaudio did not answer within 10 s:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Signals all the server processes first and waits for them afterwards, returning only when each
// has ended. The bus is left running, which lets Restart start PipeWire again on the same one.
void PulseServer::Kill(int signal) {
    std::vector<pid_t> all = others_;
    if (pid_ != 0) all.insert(all.begin(), pid_);
    for (pid_t p : all) kill(p, signal);
    if (stalled_)
        for (pid_t p : all) kill(p, SIGCONT);  // a stopped process takes no other signal
    for (pid_t p : all) Reap(p);
    pid_ = 0;
    others_.clear();
    stalled_ = false;
}

// Stops only the process clients talk to. With PipeWire that is pipewire-pulse, and the graph
// behind it keeps running. Kill reads `stalled_` to know that the processes need waking.
void PulseServer::Stall() {
    if (pid_ != 0) kill(pid_, SIGSTOP);
    stalled_ = true;
}

void PulseServer::Resume() {
    if (pid_ != 0) kill(pid_, SIGCONT);
    stalled_ = false;
}

// The directory and address stay the same, so a client can reconnect where it was. Streams from
// before are gone, and the sinks are created anew.
void PulseServer::Restart() {
    Kill(SIGKILL);
    Start();
}

// The variable is set for this one command only, so it works whether or not the address was
// exported. `args` is read by a shell, so special characters in it need quoting.
std::string PulseServer::Pactl(const std::string& args) const {
    std::string command = "PULSE_SERVER='" + address_ + "' pactl " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The status is nonzero when pactl reports an error. As stderr is merged into the output, the
    // exception carries pactl's own message.
    int status = pclose(p);
    if (status != 0) throw std::runtime_error("pactl " + args + " failed: " + out);
    return out;
}

std::string PulseServer::Log() const {
    std::ifstream in(dir_ + "/server.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Runs `query` on a context connected to the server, until its operations are done.
template <typename Query>
void WithContext(const std::string& address, const char* name, Query query) {
    // The loop runs on the calling thread, and callbacks come only from within
    // pa_mainloop_iterate, so the queries share plain local variables with them without a lock.
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), name);
    // Autospawn is off, so a missing server is not replaced by a newly started one. When the
    // connection fails `query` is not run, and the caller keeps its initial result.
    if (pa_context_connect(c, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Each pass blocks until something happens. A failed or terminated context no longer
        // counts as good, which ends the wait as well.
        while (pa_context_get_state(c) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            pa_mainloop_iterate(loop, 1, nullptr);
        // Drives the loop until one operation is finished and then releases it. A null operation,
        // which libpulse returns when a request could not be made, is passed over.
        struct Run {
            pa_mainloop* loop;
            void operator()(pa_operation* o) const {
                while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING) iterate();
                if (o) pa_operation_unref(o);
            }
            void iterate() const { pa_mainloop_iterate(loop, 1, nullptr); }
        } run{loop};
        if (pa_context_get_state(c) == PA_CONTEXT_READY) query(c, run);
        pa_context_disconnect(c);
    }
    pa_context_unref(c);
    pa_mainloop_free(loop);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PulseServer::PlaybackStreamProperties() const {
    std::vector<std::pair<std::string, std::string>> props;
    WithContext(address_, "brevitone-test-reader", [&](pa_context* c, auto run) {
        auto list = [](pa_context*, const pa_sink_input_info* i, int eol, void* v) {
            auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(v);
            // Called once for each stream and a last time with `eol` set. Once properties are
            // stored, later streams are passed over, so only one stream's properties are returned.
            if (eol || i == nullptr || !out->empty()) return;
            void* state = nullptr;
            while (const char* key = pa_proplist_iterate(i->proplist, &state)) {
                // A null value means the property is not valid text; its key is still listed, with
                // an empty value.
                const char* value = pa_proplist_gets(i->proplist, key);
                out->emplace_back(key, value ? value : "");
            }
        };
        run(pa_context_get_sink_input_info_list(c, list, &props));
    });
    return props;
}

// pipewire-pulse can drop a kill still queued for the graph when its client leaves at once:
// the killer stays until the server says each stream is gone, and asks again while it is not.
int PulseServer::KillPlaybackStreams() const {
    int killed = 0;
    WithContext(address_, "brevitone-test-killer", [&](pa_context* c, auto run) {
        // Indexes of the streams not yet reported gone. The list fills it, the removal events
        // empty it.
        std::set<std::uint32_t> live;
        pa_context_set_subscribe_callback(
            c,
            [](pa_context*, pa_subscription_event_type_t t, std::uint32_t index, void* v) {
                // One number carries both the kind of object and the kind of event, so each is
                // masked out before it is compared.
                if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
                    (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
                    static_cast<std::set<std::uint32_t>*>(v)->erase(index);
            },
            &live);
        // Subscribing comes before listing; a stream that went away between the two in the other
        // order would stay in `live` with no event to remove it.
        run(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        auto list = [](pa_context*, const pa_sink_input_info* i, int eol, void* v) {
            if (!eol && i) static_cast<std::set<std::uint32_t>*>(v)->insert(i->index);
        };
        run(pa_context_get_sink_input_info_list(c, list, &live));
        const std::size_t found = live.size();
        pa_mainloop_api* api = pa_mainloop_get_api(run.loop);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!live.empty() && Clock::now() < end && pa_context_get_state(c) == PA_CONTEXT_READY) {
            // Goes through a copy, because running an operation also delivers removal events,
            // which erase from `live` and would invalidate the iterator.
            for (std::uint32_t i : std::set<std::uint32_t>(live))
                run(pa_context_kill_sink_input(c, i, nullptr, nullptr));
            // Up to a second for the removals, then ask again for those still there.
            bool due = false;
            // The timer wakes the blocking iterate after a second even when no event comes, for
            // instance when a kill was lost or the connection has failed.
            timeval at{};
            pa_timeval_add(pa_gettimeofday(&at), PA_USEC_PER_SEC);
            pa_time_event* t = api->time_new(
                api, &at,
                [](pa_mainloop_api*, pa_time_event*, const timeval*, void* d) {
                    *static_cast<bool*>(d) = true;
                },
                &due);
            while (!due && !live.empty()) run.iterate();
            // The event holds a pointer to `due`, so it is freed before that variable goes out of
            // scope.
            api->time_free(t);
        }
        // The context outlives this function's `live`, so the callback that points to it is taken
        // off first.
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        // Counts only the streams seen to go: with three found and one still there at the
        // deadline, the result is 2.
        killed = static_cast<int>(found - live.size());
    });
    return killed;
}

namespace {

// PipeWire's names of PulseAudio's channel positions.
std::string PipeWireMap(const std::string& pulseMap) {
    static const std::pair<const char*, const char*> kNames[] = {{"mono", "MONO"},
                                                                 {"front-left", "FL"},
                                                                 {"front-right", "FR"},
                                                                 {"front-center", "FC"},
                                                                 {"lfe", "LFE"},
                                                                 {"rear-left", "RL"},
                                                                 {"rear-right", "RR"},
                                                                 {"front-left-of-center", "FLC"},
                                                                 {"front-right-of-center", "FRC"},
                                                                 {"rear-center", "RC"},
                                                                 {"side-left", "SL"},
                                                                 {"side-right", "SR"},
                                                                 {"top-center", "TC"},
                                                                 {"top-front-left", "TFL"},
                                                                 {"top-front-center", "TFC"},
                                                                 {"top-front-right", "TFR"},
                                                                 {"top-rear-left", "TRL"},
                                                                 {"top-rear-center", "TRC"},
                                                                 {"top-rear-right", "TRR"}};
    std::stringstream in(pulseMap);
    std::string name, out;
    while (std::getline(in, name, ',')) {
        // The fallback for a name not in the table: "aux2" keeps its number as "AUX2", and an
        // unknown name becomes "AUX0". So "front-left,lfe,aux2" gives "FL,LFE,AUX2".
        std::string pw = "AUX" + (name.rfind("aux", 0) == 0 ? name.substr(3) : std::string("0"));
        for (const auto& [pulse, native] : kNames)
            if (name == pulse) pw = native;
        out += (out.empty() ? "" : ",") + pw;
    }
    return out;
}

std::string PipeWireFormat(const std::string& pulseFormat) {
    // Needs its own case, as cutting it to three characters below would give "flo".
    if (pulseFormat == "float32le") return "f32";
    if (pulseFormat == "u8") return "u8";
    return pulseFormat.substr(0, 3);  // s16le -> s16, ...
}

}  // namespace

PulseCapture::PulseCapture(const PulseServer& server, const PulseSink& sink, unsigned latencyMs) {
    int fds[2];
    // Close-on-exec keeps the pipe out of other children. One that inherited the write end would
    // hold it open, and the reader would not see the end when the recorder exits.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Seconds of sound in the pipe: the tap goes on recording while this process is stopped
    // (a test of the player's own stall) and its reader with it.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    if (server.Kind() == ServerKind::PipeWire) {
        // PipeWire's own client on the sink's monitor: it hears what the graph plays whatever
        // pipewire-pulse does (and a short record stream of pipewire-pulse drops whole quanta
        // that a loaded machine reads late).
        std::vector<std::string> argv = {"pw-record",
                                         "--target",
                                         sink.name,
                                         "-P",
                                         "stream.capture.sink=true",
                                         "--format",
                                         PipeWireFormat(sink.format),
                                         "--rate",
                                         std::to_string(sink.rate),
                                         "--channels",
                                         std::to_string(sink.channels),
                                         "--latency",
                                         std::to_string(std::max(latencyMs, 100u)) + "ms",
                                         "-"};
        // Each insertion goes just before the final "-", so the option comes first, then its
        // value, and the output name stays last.
        if (!sink.channelMap.empty()) {
            argv.insert(argv.end() - 1, "--channel-map");
            argv.insert(argv.end() - 1, PipeWireMap(sink.channelMap));
        }
        const std::string& dir = server.Dir();
        try {
            pid_ = Spawn(argv,
                         EnvironmentWith({"XDG_RUNTIME_DIR=" + dir, "PIPEWIRE_RUNTIME_DIR=" + dir,
                                          "PIPEWIRE_REMOTE=", "HOME=" + dir}),
                         fds[1], -1);
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        // The recorder now holds the only write end, so its exit is what gives ReadLoop the end of
        // the stream.
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { ReadLoop(); });
        return;
    }
    // Format, rate, channels and map are the sink's own, so the recording needs no conversion, and
    // raw output puts no file header before the first frame.
    std::vector<std::string> argv = {"parec",
                                     "--server=" + server.Address(),
                                     "--device=" + sink.name + ".monitor",
                                     "--format=" + sink.format,
                                     "--rate=" + std::to_string(sink.rate),
                                     "--channels=" + std::to_string(sink.channels),
                                     "--raw",
                                     "--latency-msec=" + std::to_string(latencyMs)};
    if (!sink.channelMap.empty()) argv.push_back("--channel-map=" + sink.channelMap);
    try {
        pid_ = Spawn(argv, EnvironmentWith({"PULSE_SERVER=" + server.Address()}), fds[1], -1);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    // Set before the thread starts, because ReadLoop uses it at once.
    fd_ = fds[0];
    reader_ = std::thread([this] { ReadLoop(); });
}

PulseCapture::~PulseCapture() { Stop(); }

void PulseCapture::ReadLoop() {
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        // Reads without the lock, as this can block for long and the other methods must still get
        // at the data.
        ssize_t n = read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        // Zero is the end of the stream and a negative value an error. Both set `ended_` and wake
        // the waiters, which would otherwise sit out their whole timeout.
        if (n <= 0) {
            ended_ = true;
            grew_.notify_all();
            return;
        }
        bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
        // Stores the running total, not the size of this read: reads of 4096 and 1000 bytes are
        // kept as 4096 and 5096. The time is when the bytes reached this process, not when they
        // were played.
        reads_.push_back({Clock::now(), bytes_.size()});
        grew_.notify_all();
    }
}

bool PulseCapture::WaitStarted(std::chrono::milliseconds timeout) {
    return WaitForBytes(1, timeout);
}

bool PulseCapture::WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Also stops waiting when the recorder has ended, since no more can come. The size is then
    // checked again, so an ended recording that is too short gives false and one that is long
    // enough gives true.
    return grew_.wait_for(lock, timeout, [&] { return bytes_.size() >= bytes || ended_; }) &&
           bytes_.size() >= bytes;
}

std::vector<std::uint8_t> PulseCapture::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t PulseCapture::Size() const {
    std::lock_guard lock(mutex_);
    return bytes_.size();
}

std::vector<PulseCapture::Read> PulseCapture::Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

// Finds the first read whose end lies past `offset`. With ends at 4096 and 5096, byte 4095 came
// with the first read and byte 4096 with the second. A byte that has not arrived gives the latest
// possible time.
std::chrono::steady_clock::time_point PulseCapture::ArrivalOf(std::size_t offset) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : reads_)
        if (r.end > offset) return r.at;
    return Clock::time_point::max();
}

// The order matters: the recorder's exit closes the write end, the reader takes what is left in
// the pipe and finishes, and only then is the descriptor closed. Closing it earlier would take it
// from under a running read. A second call, such as the destructor's, finds nothing left to do.
void PulseCapture::Stop() {
    if (pid_ != 0) {
        kill(pid_, SIGTERM);
        Reap(pid_);
        pid_ = 0;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ != -1) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace testsupport
