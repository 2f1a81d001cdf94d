// A private PulseAudio server for one test binary: its own runtime directory and socket, one
// null sink per sample format (so the server converts nothing), and parec on a sink's monitor.
// Clients find it through PULSE_SERVER; PULSE_SINK picks the sink.
#pragma once

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Runs a throwaway audio server and lets tests record from it and inspect or end its playback
// streams. Server's constructor writes a startup script into a fresh directory, and Start points
// this process's environment there before it spawns the daemon. Capture's parec and the libpulse
// clients at the end find the server through that environment, so a successful Start comes first.
// Capture files lie in the same directory, so a Server must outlive the Captures made from it.
extern char** environ;

namespace pulsetest {

inline bool HaveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Returns -1 when the program cannot be started. Otherwise the caller owns the pid and must pass
// it to Reap, or the ended child stays behind as a zombie.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
    // These pointers borrow the strings in args, which outlive the spawn call; the null entry
    // marks the end of the array.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Passing environ hands the child the variables as they are now, so what Start has set reaches
    // the daemon and every later parec.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Blocks until the child has ended. Resetting pid to -1 makes a repeated call a no-op, as when
// Finish is followed by ~Capture.
inline void Reap(pid_t& pid, int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

struct Sink {
    const char* name;
    const char* format;  // as the server and parec name it
};
// Server writes one null sink per entry, so a format added here gets its sink without further
// changes. The fmt_s16 entry must stay, as the script makes it the default.
inline const std::vector<Sink>& Sinks() {
    static const std::vector<Sink> sinks = {{"fmt_u8", "u8"},
                                            {"fmt_s16", "s16le"},
                                            {"fmt_s24", "s24le"},
                                            {"fmt_s32", "s32le"},
                                            {"fmt_f32", "float32le"}};
    return sinks;
}
constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;

class Server {
  public:
    Server() {
        char tmpl[] = "/tmp/brevitone-pulse-XXXXXX";
        // mkdtemp fills in the X's in place, which is why the template is a writable array and not
        // a string literal.
        dir_ = mkdtemp(tmpl);
        // The stream closes at the end of the constructor, so the script is complete on disk
        // before Start can run.
        std::ofstream script(dir_ + "/script.pa");
        script << "load-module module-native-protocol-unix socket=" << dir_
               << "/native auth-anonymous=1\n";
        for (const Sink& s : Sinks())
            script << "load-module module-null-sink sink_name=" << s.name << " format=" << s.format
                   << " rate=" << kRate << " channels=" << kChannels << "\n";
        script << "set-default-sink fmt_s16\n";
    }
    ~Server() {
        Stop();
        // Stop has already waited for the daemon to end, so it no longer writes into the directory
        // being removed.
        std::string rm = "rm -rf '" + dir_ + "'";
        (void)std::system(rm.c_str());
    }

    // false when the server did not come up within ten seconds.
    bool Start() {
        // These settings stay in force for the whole process after Start returns, and they keep
        // the daemon's and clients' state out of the user's own directories.
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        // A value left by an earlier test, such as "dummy", would keep SDL from choosing
        // PulseAudio.
        unsetenv("SDL_AUDIODRIVER");
        // A daemon ended with SIGKILL leaves its socket file behind; removing it lets Start run
        // again after Stop in the same directory.
        unlink((dir_ + "/native").c_str());
        // Without daemonizing, the spawned pid is the server itself, so Reap and Signal reach it.
        // -n skips the default startup script and -F loads ours; an idle time of -1 keeps the
        // server up with no client connected.
        pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
                      "--disallow-exit", "--use-pid-file=no", "-F", dir_ + "/script.pa"},
                     dir_ + "/server.log");
        // 200 tries with 50 ms pauses make the ten seconds. A failed spawn leaves pid_ at -1 and
        // skips the loop.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() { Reap(pid_, SIGKILL); }
    // Does not wait or clear pid_, so the server still belongs to this object afterwards and Stop
    // still reaps it. Call it only while the server runs.
    void Signal(int sig) { kill(pid_, sig); }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

// parec on a sink's monitor in the sink's own format, to a file.
class Capture {
  public:
    Capture(const Server& server, const Sink& sink, const std::string& name)
        : path_(server.dir() + "/" + name + ".raw") {
        pid_ = Spawn({"parec", "-d", std::string(sink.name) + ".monitor", "--raw",
                      std::string("--format=") + sink.format, "--rate=" + std::to_string(kRate),
                      "--channels=" + std::to_string(kChannels), "--latency-msec=20"},
                     path_);
        // Recording before anything plays: wait for the file to start filling with silence.
        for (int i = 0; i < 200; ++i) {
            // The wait is bounded at 200 times 10 ms, about two seconds; after that the
            // constructor returns even if the file is still empty.
            struct stat st {};
            if (stat(path_.c_str(), &st) == 0 && st.st_size > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Capture() { Reap(pid_, SIGKILL); }
    // Stops recording (after what is queued has reached the file) and returns the bytes.
    std::vector<unsigned char> Finish() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // SIGINT lets parec end by itself rather than being cut off, and Reap waits for its exit,
        // so the file no longer grows when it is read.
        Reap(pid_, SIGINT);
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

// The properties of the first playback stream on the server (empty: none), with its client's.
inline std::vector<std::pair<std::string, std::string>> PlaybackStreamProperties() {
    std::vector<std::pair<std::string, std::string>> props;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "brevitone-test-reader");
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // No thread drives this loop, so each blocking iteration handles the connection's events.
        // It ends on READY or on a failed state, where the list request below gives a null
        // operation.
        while (pa_context_get_state(c) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            pa_mainloop_iterate(loop, 1, nullptr);
        auto list = [](pa_context*, const pa_sink_input_info* i, int eol, void* v) {
            auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(v);
            // The callback runs once per stream and once more with eol set. A filled vector means
            // the first stream is already stored, so later ones are ignored.
            if (eol || i == nullptr || !out->empty()) return;
            void* state = nullptr;
            while (const char* key = pa_proplist_iterate(i->proplist, &state))
                out->emplace_back(key, pa_proplist_gets(i->proplist, key)
                                           ? pa_proplist_gets(i->proplist, key)
                                           : "");
        };
        pa_operation* o = pa_context_get_sink_input_info_list(c, list, &props);
        while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop, 1, nullptr);
        if (o) pa_operation_unref(o);
        pa_context_disconnect(c);
    }
    pa_context_unref(c);
    pa_mainloop_free(loop);
    return props;
}

// Ends every playback stream on the server, as a sound settings panel's "kill" does. Returns
// how many it ended.
inline int KillPlaybackStreams() {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* c = pa_context_new(pa_mainloop_get_api(loop), "brevitone-test-killer");
    int killed = 0;
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (pa_context_get_state(c) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            pa_mainloop_iterate(loop, 1, nullptr);
        std::vector<uint32_t> inputs;
        auto list = [](pa_context*, const pa_sink_input_info* i, int eol, void* v) {
            if (!eol && i) static_cast<std::vector<uint32_t>*>(v)->push_back(i->index);
        };
        auto run = [&](pa_operation* o) {
            while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING)
                pa_mainloop_iterate(loop, 1, nullptr);
            if (o) pa_operation_unref(o);
        };
        // The indexes are gathered first and the kills sent afterwards, each waited for before the
        // next, so the list is complete before any stream goes away.
        run(pa_context_get_sink_input_info_list(c, list, &inputs));
        for (uint32_t i : inputs) {
            run(pa_context_kill_sink_input(c, i, nullptr, nullptr));
            ++killed;
        }
        pa_context_disconnect(c);
    }
    pa_context_unref(c);
    pa_mainloop_free(loop);
    return killed;
}

}  // namespace pulsetest
