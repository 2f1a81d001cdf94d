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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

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
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& o : overrides) replaced |= o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, devnull, 0);
    if (stdoutFd != -1) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd != -1) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(devnull);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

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

void Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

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

std::string WaveChannelMap(unsigned channels) {
    static const char* const kWave[] = {
        "front-left",      "front-right",      "front-center",         "lfe",
        "rear-left",       "rear-right",       "front-left-of-center", "front-right-of-center",
        "rear-center",     "side-left",        "side-right",           "top-center",
        "top-front-left",  "top-front-center", "top-front-right",      "top-rear-left",
        "top-rear-center", "top-rear-right"};
    if (channels == 1) return "mono";
    std::string out;
    for (unsigned i = 0; i < channels; ++i) {
        if (i) out += ',';
        out += i < std::size(kWave) ? std::string(kWave[i])
                                    : "aux" + std::to_string(i - std::size(kWave));
    }
    return out;
}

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

bool PulseServer::Available() { return OnPath("pulseaudio") && OnPath("parec"); }

PulseServer::PulseServer(std::vector<PulseSink> sinks, bool exportEnv) : sinks_(std::move(sinks)) {
    std::string templ = (std::filesystem::temp_directory_path() / "bt-pulse.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    address_ = "unix:" + dir_ + "/native";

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
    if (!sinks_.empty()) script << "set-default-sink " << sinks_.front().name << "\n";
    // Last, so that the sinks exist once the socket answers.
    script << "load-module module-native-protocol-unix socket=" << dir_
           << "/native auth-anonymous=1\n";
    script.close();

    try {
        Start();
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
    if (exportEnv) {
        const char* prev = std::getenv("PULSE_SERVER");
        hadPrevious_ = prev != nullptr;
        if (hadPrevious_) previous_ = prev;
        setenv("PULSE_SERVER", address_.c_str(), 1);
        exported_ = true;
    }
}

PulseServer::~PulseServer() {
    if (pid_ != 0) Kill(SIGKILL);
    if (exported_) {
        if (hadPrevious_)
            setenv("PULSE_SERVER", previous_.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PulseServer::Start() {
    const std::string socketPath = dir_ + "/native";
    unlink(socketPath.c_str());  // a killed daemon leaves it behind
    int log = open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto env =
        EnvironmentWith({"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                         "XDG_CONFIG_HOME=" + dir_ + "/config", "XDG_STATE_HOME=" + dir_ + "/state",
                         "DBUS_SESSION_BUS_ADDRESS=disabled:", "PULSE_SERVER="});
    pid_ = Spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
         "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-F", dir_ + "/server.pa"},
        env, log, log);
    close(log);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Connectable(socketPath)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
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

void PulseServer::Kill(int signal) {
    if (pid_ == 0) return;
    kill(pid_, signal);
    Reap(pid_);
    pid_ = 0;
}

void PulseServer::Restart() {
    Kill(SIGKILL);
    Start();
}

std::string PulseServer::Pactl(const std::string& args) const {
    std::string command = "PULSE_SERVER='" + address_ + "' pactl " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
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
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), name);
    if (pa_context_connect(c, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (pa_context_get_state(c) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            pa_mainloop_iterate(loop, 1, nullptr);
        auto run = [&](pa_operation* o) {
            while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING)
                pa_mainloop_iterate(loop, 1, nullptr);
            if (o) pa_operation_unref(o);
        };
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
            if (eol || i == nullptr || !out->empty()) return;
            void* state = nullptr;
            while (const char* key = pa_proplist_iterate(i->proplist, &state)) {
                const char* value = pa_proplist_gets(i->proplist, key);
                out->emplace_back(key, value ? value : "");
            }
        };
        run(pa_context_get_sink_input_info_list(c, list, &props));
    });
    return props;
}

int PulseServer::KillPlaybackStreams() const {
    int killed = 0;
    WithContext(address_, "brevitone-test-killer", [&](pa_context* c, auto run) {
        std::vector<std::uint32_t> inputs;
        auto list = [](pa_context*, const pa_sink_input_info* i, int eol, void* v) {
            if (!eol && i) static_cast<std::vector<std::uint32_t>*>(v)->push_back(i->index);
        };
        run(pa_context_get_sink_input_info_list(c, list, &inputs));
        for (std::uint32_t i : inputs) {
            run(pa_context_kill_sink_input(c, i, nullptr, nullptr));
            ++killed;
        }
    });
    return killed;
}

PulseCapture::PulseCapture(const PulseServer& server, const PulseSink& sink, unsigned latencyMs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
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
    fd_ = fds[0];
    reader_ = std::thread([this] { ReadLoop(); });
}

PulseCapture::~PulseCapture() { Stop(); }

void PulseCapture::ReadLoop() {
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        ssize_t n = read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            grew_.notify_all();
            return;
        }
        bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
        reads_.push_back({Clock::now(), bytes_.size()});
        grew_.notify_all();
    }
}

bool PulseCapture::WaitStarted(std::chrono::milliseconds timeout) {
    return WaitForBytes(1, timeout);
}

bool PulseCapture::WaitForBytes(std::size_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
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

std::chrono::steady_clock::time_point PulseCapture::ArrivalOf(std::size_t offset) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : reads_)
        if (r.end > offset) return r.at;
    return Clock::time_point::max();
}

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
