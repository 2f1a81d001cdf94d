// Debugger output: texts reach a replaced sink exactly, as UTF-8; stderr gets one line each.
#include <gtest/gtest.h>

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

TEST_F(DebugOutput, TextsFromSeveralThreadsArriveWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) OutputDebugStringW(u"one whole text");
        });
    for (auto& th : threads) th.join();
    auto all = lines();
    ASSERT_EQ(all.size(), 800u);
    for (const auto& l : all) EXPECT_EQ(l, "one whole text");
}

TEST(DebugOutputDefault, StderrGetsOneLinePerText) {
    kernel::DebugSink previous = kernel::SetDebugOutputSink({});
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"first");
    OutputDebugStringW(u"second\n");
    OutputDebugStringW(u"\u5173\u4e8e");
    std::string err = testing::internal::GetCapturedStderr();
    kernel::SetDebugOutputSink(previous);
    EXPECT_EQ(err, "first\nsecond\n\xe5\x85\xb3\xe4\xba\x8e\n");
}

}  // namespace
