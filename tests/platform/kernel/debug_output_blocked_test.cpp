// stderr that does not take what is written never holds up a writer: with a pipe nobody reads,
// or a terminal whose output is stopped (Ctrl+S), every text returns at once, what fits is kept in
// order as whole lines and the rest is dropped (with a word of it) until the reader takes more; a
// reader that has gone ends nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/debug_output.h"

namespace {

using namespace std::chrono_literals;

std::u16string Numbered(int i) {
    char head[32];
    std::snprintf(head, sizeof head, "line %05d ", i);
    std::string line = head + std::string(1000, 'x');
    return std::u16string(line.begin(), line.end());
}

// stderr replaced by a pipe's write end or a terminal for one test; the default output (no
// sink).
class BlockedStderr : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = kernel::SetDebugOutputSink({});
        kernel::FlushDebugOutput();
        saved_ = dup(STDERR_FILENO);
        ASSERT_GE(saved_, 0);
    }
    void TearDown() override {
        stopReading();
        // What is still queued (texts written again while waiting) goes to this test's output.
        kernel::FlushDebugOutput();
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        if (readEnd_ >= 0) close(readEnd_);
        if (terminal_ >= 0) close(terminal_);
        kernel::SetDebugOutputSink(previous_);
    }
    // stderr is a new pipe's write end; its read end is kept, unread.
    void PipeAsStderr() {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        if (readEnd_ >= 0) close(readEnd_);
        readEnd_ = p[0];
        dup2(p[1], STDERR_FILENO);
        close(p[1]);
    }
    // stderr is a new terminal, its output stopped as Ctrl+S stops it.
    void StoppedTerminalAsStderr() {
        readEnd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(readEnd_, 0);
        ASSERT_EQ(grantpt(readEnd_), 0);
        ASSERT_EQ(unlockpt(readEnd_), 0);
        terminal_ = open(ptsname(readEnd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal_, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(terminal_, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(terminal_, TCSANOW, &raw), 0);
        ASSERT_EQ(tcflow(terminal_, TCOOFF), 0);
        dup2(terminal_, STDERR_FILENO);
    }
    // From now on the output is read (a stopped terminal started again, as Ctrl+Q does).
    void StartReading() {
        if (terminal_ >= 0) tcflow(terminal_, TCOON);
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd p{readEnd_, POLLIN, 0};
                if (poll(&p, 1, 100) != 1) continue;
                ssize_t n = ::read(readEnd_, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                read_.append(buffer, static_cast<std::size_t>(n));
                arrived_.notify_all();
            }
        });
    }
    void stopReading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    // Writes `text` until it has come through the pipe (texts written while the output is still
    // full may be dropped); false when it never does.
    bool WriteUntilRead(const char16_t* text, const std::string& line) {
        for (int i = 0; i < 300; ++i) {
            OutputDebugStringW(text);
            std::unique_lock lock(mutex_);
            if (arrived_.wait_for(lock, 100ms,
                                  [&] { return read_.find(line + "\n") != std::string::npos; }))
                return true;
        }
        return false;
    }
    std::string Read() {
        std::lock_guard lock(mutex_);
        return read_;
    }

    // What a reader stuck for a while, then back, sees: every text returned at once, what was
    // kept is whole lines in order from the first, and the rest was dropped with a word.
    void ExpectNoWriterHeldUp() {
        constexpr int kLines = 2000;  // 2 MB: many times what the output and the queue hold
        auto writing = std::async(std::launch::async, [] {
            for (int i = 0; i < kLines; ++i) OutputDebugStringW(Numbered(i).c_str());
        });
        bool returned = writing.wait_for(60s) == std::future_status::ready;
        // The reader comes back (before the mend, this is what lets the writer go on).
        StartReading();
        writing.wait();
        EXPECT_TRUE(returned) << "a writer waited on an output nobody read";
        ASSERT_TRUE(WriteUntilRead(u"marker", "marker")) << "nothing written once it was read";
        stopReading();

        std::string out = Read();
        int last = -1, whole = 0, dropNotes = 0;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = out.substr(start, end - start);
            if (line.rfind("line ", 0) == 0 && line.size() == 1011 &&
                line.find_first_not_of('x', 11) == std::string::npos) {
                int number = std::stoi(line.substr(5, 5));
                EXPECT_GT(number, last) << "out of order";
                last = number;
                ++whole;
            } else if (line.find("lines of debugger output dropped") != std::string::npos) {
                ++dropNotes;
            } else {
                EXPECT_EQ(line, "marker") << "a cut or stray line";
            }
        }
        EXPECT_EQ(start, out.size()) << "the output ends in a cut line";
        EXPECT_EQ(out.rfind("line 00000 ", 0), 0u) << "the first line is not the first written";
        EXPECT_GE(whole, 60) << "less kept than the queue holds";
        EXPECT_LT(whole, kLines) << "nothing dropped";
        EXPECT_GE(dropNotes, 1) << "lines dropped without a word";
    }

    int readEnd_ = -1;

  private:
    kernel::DebugSink previous_;
    int saved_ = -1;
    int terminal_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string read_;
};

TEST_F(BlockedStderr, APipeNobodyReadsHoldsUpNoWriter) {
    PipeAsStderr();
    ExpectNoWriterHeldUp();
}

TEST_F(BlockedStderr, AStoppedTerminalHoldsUpNoWriter) {
    StoppedTerminalAsStderr();
    ExpectNoWriterHeldUp();
}

TEST_F(BlockedStderr, AReaderThatHasGoneEndsNothing) {
    PipeAsStderr();
    close(readEnd_);
    readEnd_ = -1;
    for (int i = 0; i < 100; ++i) OutputDebugStringW(u"to nobody");
    kernel::FlushDebugOutput();
    // Still here, and a new reader hears what is written next.
    PipeAsStderr();
    StartReading();
    EXPECT_TRUE(WriteUntilRead(u"still here", "still here"));
}

}  // namespace
