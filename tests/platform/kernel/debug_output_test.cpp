// Debugger output: texts reach a replaced sink exactly, as UTF-8; stderr gets one line each;
// writers on several threads neither cut lines nor reach a sink that was replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/debug_output.h"

namespace {

// Replaces the sink for one test and restores the previous one.
class DebugOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = kernel::SetDebugOutputSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    void TearDown() override { kernel::SetDebugOutputSink(previous_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    kernel::DebugSink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(DebugOutput, SinkGetsEachTextAsItWasWritten) {
    OutputDebugStringW(u"Lock DirectSoundBuffer Failed!");
    OutputDebugStringW(u"");
    OutputDebugStringW(nullptr);
    OutputDebugStringW(u"two\nlines\n");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Lock DirectSoundBuffer Failed!", "", "two\nlines\n"}));
}

TEST_F(DebugOutput, TextIsConvertedFromUtf16ToUtf8) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u5173\u4e8e", "\xe5\x85\xb3\xe4\xba\x8e"},  // two CJK characters
        {u"\U0001F3B5", "\xf0\x9f\x8e\xb5"},            // a surrogate pair
        {std::u16string(1, u'\xD800') + u"x",
         "\xef\xbf\xbd"
         "x"},                                           // lone high surrogate
        {std::u16string(1, u'\xDC00'), "\xef\xbf\xbd"},  // lone low surrogate
    };
    for (const Case& c : cases) {
        OutputDebugStringW(c.in.c_str());
        EXPECT_EQ(lines().back(), c.out);
        EXPECT_EQ(kernel::ToUtf8(c.in), c.out);
    }
}

TEST(DebugOutputText, Utf8ToUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"caf\xc3\xa9", u"caf\u00e9"}, {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
        {"\xc3", u"\uFFFD"},        // cut short
        {"\xe5\x85x", u"\uFFFDx"},  // a continuation byte missing
        {"\xff", u"\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(kernel::FromUtf8(c.in), c.out) << c.in;
}

// A file name's bytes survive as text and back, whatever they are; only what is not UTF-8 is
// carried as lone low surrogates.
TEST(DebugOutputText, FileNamesRoundTripExactly) {
    struct Case {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"/tmp/caf\xc3\xa9.wav", u"/tmp/caf\u00e9.wav"},
        {"bad\xff\xfe.wav", u"bad\xDCFF\xDCFE.wav"},
        {"\xc3", u"\xDCC3"},                                // cut short
        {"\xc0\xaf", u"\xDCC0\xDCAF"},                      // overlong '/'
        {"\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
        {"\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
        {"\xef\xbf\xbd", u"\uFFFD"},  // a real U+FFFD stays one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kernel::PathFromBytes(c.bytes), c.text) << c.bytes;
        std::string back;
        EXPECT_TRUE(kernel::PathToBytes(c.text, back));
        EXPECT_EQ(back, c.bytes);
    }
    // Lone surrogates that carry no byte name no file.
    std::string ignored;
    EXPECT_FALSE(kernel::PathToBytes(std::u16string(1, u'\xD800'), ignored));
    EXPECT_FALSE(kernel::PathToBytes(std::u16string(1, u'\xDC7F'), ignored));
}

TEST_F(DebugOutput, ReplacingTheSinkHandsBackThePreviousOne) {
    std::vector<std::string> second;
    kernel::DebugSink mine =
        kernel::SetDebugOutputSink([&](const std::string& line) { second.push_back(line); });
    OutputDebugStringW(u"to the second");
    kernel::SetDebugOutputSink(mine);
    OutputDebugStringW(u"to the first");
    EXPECT_EQ(second, std::vector<std::string>{"to the second"});
    EXPECT_EQ(lines(), std::vector<std::string>{"to the first"});
}

// The program writes from the window and the timer thread; a test then puts its sink back and
// frees its own. Once SetDebugOutputSink returns, the sink it replaced is never called again.
TEST(DebugOutputThreads, AReplacedSinkIsNotCalledOnceReplacingReturns) {
    constexpr int kRounds = 2000;
    std::atomic<int> retired{-1};  // every round up to this one has been replaced
    std::atomic<bool> lateCall{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            while (!stop) OutputDebugStringW(u"Samples Played: 44100 \n");
        });
    kernel::DebugSink previous;
    for (int round = 0; round < kRounds; ++round) {
        kernel::DebugSink replaced = kernel::SetDebugOutputSink([&, round](const std::string&) {
            if (round <= retired) lateCall = true;
        });
        if (round == 0) previous = std::move(replaced);
        retired = round - 1;
    }
    stop = true;
    for (auto& w : writers) w.join();
    kernel::SetDebugOutputSink(previous);
    EXPECT_FALSE(lateCall) << "a sink ran after it had been replaced";
}

// Texts written at once from several threads reach stderr as whole lines, none cut into another.
TEST(DebugOutputThreads, StderrLinesFromSeveralThreadsStayWhole) {
    kernel::DebugSink previous = kernel::SetDebugOutputSink({});
    kernel::FlushDebugOutput();  // what earlier tests left goes where they wrote it
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    const std::u16string texts[] = {u"Position Timer Failed!", u"Refill Timer Failed!",
                                    u"\u5173\u4e8e Brevitone", u"Samples Played: 88200 "};
    for (const std::u16string& text : texts)
        threads.emplace_back([&text] {
            for (int i = 0; i < 200; ++i) OutputDebugStringW(text.c_str());
        });
    for (auto& th : threads) th.join();
    kernel::FlushDebugOutput();
    std::string err = testing::internal::GetCapturedStderr();
    kernel::SetDebugOutputSink(previous);

    std::map<std::string, int> counts;
    std::size_t start = 0;
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
        ++counts[err.substr(start, end - start)];
    EXPECT_EQ(start, err.size()) << "output ends in a cut line";
    std::map<std::string, int> expected;
    for (const std::u16string& text : texts) expected[kernel::ToUtf8(text)] = 200;
    EXPECT_EQ(counts, expected);
}

TEST(DebugOutputDefault, StderrGetsOneLinePerText) {
    kernel::DebugSink previous = kernel::SetDebugOutputSink({});
    kernel::FlushDebugOutput();  // what earlier tests left goes where they wrote it
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"first");
    OutputDebugStringW(u"second\n");
    OutputDebugStringW(u"\u5173\u4e8e");
    kernel::FlushDebugOutput();
    std::string err = testing::internal::GetCapturedStderr();
    kernel::SetDebugOutputSink(previous);
    EXPECT_EQ(err, "first\nsecond\n\xe5\x85\xb3\xe4\xba\x8e\n");
}

}  // namespace
