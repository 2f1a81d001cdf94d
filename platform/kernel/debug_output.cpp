#include "platform/kernel/debug_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

kernel::DebugSink& currentSink() {
    static kernel::DebugSink sink;
    return sink;
}

// stderr, written by a thread of its own when it cannot be written at once. A writer never waits
// on the output, whatever lock it holds. The output is written without blocking, on a description
// of our own (O_NONBLOCK on stderr's would reach the shell's too); while nobody reads, lines queue
// up to a bound and the rest are dropped, as the debugger output goes nowhere when nobody
// listens. A reader that has gone is no signal: SIGPIPE is ignored.
class StderrWriter {
  public:
    static StderrWriter& instance() {
        // Never destroyed: the thread may still run as the process exits.
        static StderrWriter* writer = new StderrWriter;
        return *writer;
    }

    void queue(std::string line) {
        {
            std::lock_guard lock(m_queueMutex);
            if (m_queuedBytes + line.size() > kMaxQueuedBytes) {
                ++m_dropped;
                return;
            }
            noteDropped();  // where the gap is
            m_queuedBytes += line.size();
            m_lines.push_back(std::move(line));
        }
        // The output takes it now, without waiting: written here, the thread stays asleep
        // (a wake-up of its own for every line costs more than the line).
        {
            std::unique_lock output(m_outputMutex, std::try_to_lock);
            if (output.owns_lock() && writeQueuedHere()) return;
        }
        m_wake.notify_one();
    }

    // Writes what is queued now, from the calling thread; what cannot be written is dropped.
    void flush() {
        std::lock_guard output(m_outputMutex);
        if (writeQueued()) return;
        std::lock_guard lock(m_queueMutex);
        m_lines.clear();
        m_queuedBytes = 0;
        m_partial = 0;
    }

  private:
    static constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

    StderrWriter() {
        std::thread([this] { run(); }).detach();
        std::atexit([] { instance().flush(); });
    }

    void run() {
        // A reader gone is EPIPE here, even if the program put SIGPIPE's default back.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (;;) {
            {
                std::unique_lock lock(m_queueMutex);
                m_wake.wait(lock, [this] { return !m_lines.empty() || m_dropped > 0; });
            }
            int stuckOn = -1;
            {
                std::lock_guard output(m_outputMutex);
                if (!writeQueued()) stuckOn = m_fd >= 0 ? m_fd : STDERR_FILENO;
            }
            // Until the reader takes more (checked again now and then: stderr may be replaced).
            if (stuckOn >= 0) {
                pollfd p{stuckOn, POLLOUT, 0};
                poll(&p, 1, 500);
            }
        }
    }

    // Under the output mutex, from a writer's thread: as writeQueued, but never into a pipe,
    // whose reader gone would raise SIGPIPE here if the program put its default back.
    bool writeQueuedHere() {
        reopenIfReplaced();
        return !S_ISFIFO(m_stat.st_mode) && writeQueued();
    }

    // Under the output mutex: writes the queued lines, oldest first, until the output would
    // block. False when it would (the rest stays queued).
    bool writeQueued() {
        reopenIfReplaced();
        for (;;) {
            std::string line;
            {
                std::lock_guard lock(m_queueMutex);
                if (m_lines.empty()) noteDropped();
                if (m_lines.empty()) return true;
                line = m_lines.front();
            }
            std::size_t done = m_partial;
            bool blocked = false;
            while (done < line.size()) {
                ssize_t n = writeSome(line.data() + done, line.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    blocked = true;
                    break;
                } else {
                    done = line.size();  // a reader gone, a closed stderr: dropped
                }
            }
            if (blocked) {
                m_partial = done;
                return false;
            }
            m_partial = 0;
            std::lock_guard lock(m_queueMutex);
            m_queuedBytes -= m_lines.front().size();
            m_lines.pop_front();
        }
    }

    // Under the queue mutex: a line saying how many were dropped, after those kept before them.
    void noteDropped() {
        if (m_dropped == 0) return;
        m_lines.push_back("(" + std::to_string(m_dropped) + " lines of debugger output dropped)\n");
        m_queuedBytes += m_lines.back().size();
        m_dropped = 0;
    }

    ssize_t writeSome(const char* data, std::size_t size) {
        if (m_socket) return send(STDERR_FILENO, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (m_fd >= 0) return write(m_fd, data, size);
        // No description of our own: only when the output takes some now.
        pollfd p{STDERR_FILENO, POLLOUT, 0};
        int ready = poll(&p, 1, 0);
        if (ready == 1 && (p.revents & POLLOUT)) return write(STDERR_FILENO, data, size);
        errno = ready == 1 ? EPIPE : EAGAIN;  // an error or hang-up drops; else it waits
        return -1;
    }

    // What stderr is now: a pipe, a FIFO or a terminal gets a non-blocking description of its
    // own; a socket is sent to without waiting; anything else (a file) is written as it is.
    void reopenIfReplaced() {
        struct stat st {};
        if (fstat(STDERR_FILENO, &st) != 0) st = {};
        if (m_known && st.st_dev == m_stat.st_dev && st.st_ino == m_stat.st_ino &&
            st.st_mode == m_stat.st_mode)
            return;
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_partial = 0;
        m_known = true;
        m_stat = st;
        m_socket = S_ISSOCK(st.st_mode);
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            m_fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            // A FIFO with nobody at the other end: nobody listens, and what is written is dropped.
            if (m_fd < 0 && errno == ENXIO) m_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        } else if (!m_socket) {
            m_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        }
    }

    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    std::size_t m_queuedBytes = 0;
    std::size_t m_dropped = 0;

    // The output side, one writer at a time (the thread, or a flush).
    std::mutex m_outputMutex;
    int m_fd = -1;
    bool m_socket = false;
    bool m_known = false;
    struct stat m_stat {};
    std::size_t m_partial = 0;  // bytes of the oldest line already written
};

// From the start, not only once this output is first used: the toolkit and the sound library
// write to stderr too, and a reader that has gone must not end the player. A handler of the
// program's own is kept; only the default, which ends the process, is replaced.
const bool pipeSignalIgnored = [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) != 0) return false;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return false;
    return signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}();

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

namespace kernel {

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // unpaired surrogate
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6) {
            len = 2;
        } else if ((b >> 4) == 0xE) {
            len = 3;
        } else if ((b >> 3) == 0x1E) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > text.size()) {
                len = 1;
            } else {
                c = b & (0x7F >> len);
                for (std::size_t k = 1; k < len; ++k) {
                    unsigned char n = static_cast<unsigned char>(text[i + k]);
                    if ((n >> 6) != 0x2) {
                        c = 0xFFFD;
                        len = k;
                        break;
                    }
                    c = (c << 6) | (n & 0x3F);
                }
            }
        }
        i += len;
        if (c >= 0x10000 && c < 0x110000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c < 0x110000 ? c : 0xFFFD);
        }
    }
    return out;
}

std::u16string PathFromBytes(const std::string& bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char b = at(i);
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 0;
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        bool valid = len > 0 && i + len <= bytes.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (at(i + k) >> 6) == 0x2;
            c = (c << 6) | (at(i + k) & 0x3F);
        }
        // Overlong forms, encoded surrogates and what lies past Unicode are not UTF-8.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= kLeast[len] && !(c >= 0xD800 && c < 0xE000) && c < 0x110000;
        if (!valid) {
            out += static_cast<char16_t>(0xDC00 + b);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
    return out;
}

bool PathToBytes(const std::u16string& path, std::string& bytes) {
    bytes.clear();
    for (std::size_t i = 0; i < path.size(); ++i) {
        char16_t u = path[i];
        if (u >= 0xD800 && u < 0xDC00) {
            if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] >= 0xE000) return false;
            appendUtf8(bytes, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (path[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u < 0xDD00) {
            bytes += static_cast<char>(u - 0xDC00);  // a byte outside UTF-8, as it was
        } else if (u >= 0xDC00 && u < 0xE000) {
            return false;
        } else {
            appendUtf8(bytes, u);
        }
    }
    return true;
}

void FlushDebugOutput() { StderrWriter::instance().flush(); }

DebugSink SetDebugOutputSink(DebugSink sink) {
    std::lock_guard lock(sinkMutex());
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

}  // namespace kernel

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) return;
    std::string line = kernel::ToUtf8(text);
    {
        std::lock_guard lock(sinkMutex());
        if (currentSink()) {
            currentSink()(line);
            return;
        }
    }
    // One line per text: a text that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line += '\n';
    StderrWriter::instance().queue(std::move(line));
}
