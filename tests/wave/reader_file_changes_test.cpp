// A file that shrinks or is rewritten while it is read: the frames that are there are
// delivered, the data is marked as ended early, and its size follows what was there. The
// file is larger than the I/O buffer, so bytes read ahead before the change are in play.
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/wave/reader_fixture.h"

namespace {

using namespace testsupport;

constexpr std::size_t kHeader = 44;

Bytes readInSteps(WaveReader& reader, DWORD step, std::size_t limit) {
    Bytes out, buf(step);
    while (out.size() < limit) {
        DWORD got = 0;
        if (FAILED(reader.Read(buf.data(), step, &got)) || got == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

TEST(ReaderFileChanges, ShrunkOrRewrittenFileEndsTheDataWhereTheFileDid) {
    const Bytes s = Pattern(3000000);
    const Bytes other = Pattern(500000, 77);  // not a WAV file
    enum Change { TruncateTo0, TruncateTo1000000, RewriteShorter, RewriteSameLength };
    struct Case {
        const char* what;
        Change change;
        bool endedEarly;
    } cases[] = {
        {"truncated to 0", TruncateTo0, true},
        {"truncated to 1000000 bytes", TruncateTo1000000, true},
        {"overwritten with fewer other bytes", RewriteShorter, true},
        // The reader sees no end: it delivers the bytes now in those places.
        {"overwritten with as many other bytes", RewriteSameLength, false},
    };
    // Steps below the I/O buffer go through it; a second's worth goes around it.
    for (DWORD step : {4000u, 176400u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", steps of " << step);
            OpenedImage o(MakeWav(PcmFormat(2, 44100, 16), s));
            ASSERT_EQ(o.result, S_OK);
            const Bytes first = readInSteps(o.reader, step, 100000);
            ASSERT_EQ(first, Bytes(s.begin(), s.begin() + first.size()));

            Bytes now;  // the file's bytes after the change
            switch (c.change) {
                case TruncateTo0:
                case TruncateTo1000000:
                    now = MakeWav(PcmFormat(2, 44100, 16), s);
                    now.resize(c.change == TruncateTo0 ? 0 : 1000000);
                    ASSERT_TRUE(ResizeFile(*o.file, now.size()));
                    break;
                case RewriteShorter:
                    now = other;
                    ASSERT_TRUE(Rewrite(*o.file, now));
                    break;
                case RewriteSameLength:
                    now = Pattern(kHeader + s.size(), 78);
                    ASSERT_TRUE(Rewrite(*o.file, now));
                    break;
            }
            const Bytes rest = readInSteps(o.reader, step, s.size());
            const std::size_t total = first.size() + rest.size();
            EXPECT_EQ(o.reader.DataEndedEarly(), c.endedEarly);
            EXPECT_EQ(o.reader.GetDataSize(), c.endedEarly ? total : s.size());
            // Where the file's data ends now, though more had been read before the cut.
#ifndef _WIN32
            const std::size_t inFile = now.size() > kHeader ? now.size() - kHeader : 0;
            EXPECT_EQ(o.reader.GetDataInFile(), c.endedEarly ? inFile : s.size());
#else
            // Windows' mmio still gives the old length at its end: where the reads stopped.
            EXPECT_LE(o.reader.GetDataInFile(), c.endedEarly ? total : s.size());
#endif
            // Each byte is the one that stood in its place, before the change or after it.
            for (std::size_t i = 0; i < rest.size(); ++i) {
                const std::size_t at = first.size() + i;
                const bool before = rest[i] == s[at];
                const bool after = kHeader + at < now.size() && rest[i] == now[kHeader + at];
                ASSERT_TRUE(before || after) << "byte " << at;
            }
            if (c.change == TruncateTo1000000 || c.change == RewriteShorter) {
                EXPECT_EQ(total, now.size() - kHeader);  // every byte up to the end
            }
            if (c.change == TruncateTo0) {
                EXPECT_LE(rest.size(), 65536u);  // what was read ahead, no more
            }

            // A rewind looks for the data afresh: what is left of it, or nothing once its
            // chunk is gone (the rewritten files hold none).
            o.reader.Rewind();
            const DWORD left = c.change == TruncateTo1000000 ? now.size() - kHeader : 0;
            EXPECT_EQ(o.reader.GetDataSize(), left);
            EXPECT_EQ(ReadAll(o.reader).size(), left);
            EXPECT_TRUE(o.reader.DataEndedEarly());

            // Open starts afresh.
            o.reader.Open(o.file->Path().c_str());
            EXPECT_FALSE(o.reader.DataEndedEarly());
        }
    }
}

TEST(ReaderFileChanges, SeekAfterAShrinkFindsTheNewEnd) {
    const Bytes s = Pattern(1000000);
    OpenedImage o(MakeWav(PcmFormat(2, 44100, 16), s));
    ASSERT_EQ(o.result, S_OK);
    ASSERT_TRUE(ResizeFile(*o.file, kHeader + 500000));

    ASSERT_EQ(o.reader.SeekToSample(200000), S_OK);  // 800000 bytes in: past the new end
    EXPECT_TRUE(o.reader.DataEndedEarly());
    EXPECT_EQ(o.reader.GetDataSize(), 500000u);
    EXPECT_EQ(ReadAll(o.reader).size(), 0u);

    ASSERT_EQ(o.reader.SeekToSample(100000), S_OK);
    EXPECT_EQ(ReadAll(o.reader), Bytes(s.begin() + 400000, s.begin() + 500000));
    EXPECT_EQ(o.reader.GetDataSize(), 500000u);
}

TEST(ReaderFileChanges, UntouchedFileNeverEndsEarly) {
    const Bytes s = Pattern(300000);
    OpenedImage o(MakeWav(PcmFormat(2, 44100, 16), s));
    ASSERT_EQ(o.result, S_OK);
    EXPECT_EQ(ReadAll(o.reader, 4000), s);
    ASSERT_EQ(o.reader.SeekToSample(0xFFFFFFFFu), S_OK);
    EXPECT_EQ(ReadAll(o.reader).size(), 0u);
    EXPECT_FALSE(o.reader.DataEndedEarly());
    EXPECT_EQ(o.reader.GetDataSize(), s.size());
}

}  // namespace
