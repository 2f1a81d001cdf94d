// What a command line, a drop or a bus call names: a file: URI names a local file exactly, its
// escapes the name's bytes, or is refused with its reason; anything else is a path.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include "platform/desktop/desktop.h"
#include "platform/kernel/debug_output.h"

namespace {

using desktop::LocalPathOf;

// The explicit length makes the conversion independent of a terminating zero.
QString Text(const std::u16string& s) { return QString::fromUtf16(s.data(), s.size()); }

// Escapes become bytes first and are then read as UTF-8, so %C3%A9 is one character. A byte that
// is not UTF-8 is kept as the unit 0xDC00 plus its value: %FF gives 0xDCFF. Scheme and host match
// in any case. A colon alone makes no URI, as /tmp/take:2.wav shows.
TEST(LocalPath, AFileUriNamesALocalFileExactlyOrIsRefusedWithItsReason) {
    struct Case {
        const char* given;
        std::u16string path;  // empty: refused
        const char* reason;
    } cases[] = {
        {"file:///tmp/x.wav", u"/tmp/x.wav", ""},
        {"file://localhost/tmp/x.wav", u"/tmp/x.wav", ""},
        {"FILE://LocalHost/tmp/x.wav", u"/tmp/x.wav", ""},
        {"file:/tmp/x.wav", u"/tmp/x.wav", ""},
        {"file:///tmp/a%20b%2Fc.wav", u"/tmp/a b/c.wav", ""},
        {"file:///tmp/caf%C3%A9.wav", u"/tmp/caf\u00e9.wav", ""},
        {"file:///tmp/bad%FF%FE.wav", u"/tmp/bad\xDCFF\xDCFE.wav", ""},
        {"file://otherhost/tmp/x.wav", u"", "a file on another host"},
        {"file://user@localhost:1/tmp/x.wav", u"", "a file on another host"},
        {"file:///tmp/x.wav%00.txt", u"", "an encoded NUL in the name"},
        {"file:///tmp/100%.wav", u"", "a malformed escape"},
        {"file:///tmp/x%4.wav", u"", "a malformed escape"},
        {"file:///tmp/x.wav?t=1", u"", "a query or fragment names no file"},
        {"file:///tmp/x.wav#t=1", u"", "a query or fragment names no file"},
        {"file:x.wav", u"", "not an absolute path"},
        {"file://localhost", u"", "not an absolute path"},
        {"http://example.invalid/x.wav", u"", "not a file: URI"},
        {"/tmp/take:2.wav", u"/tmp/take:2.wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // Fresh for each case, so that an accepted name also proves no reason was written.
        QString refusal;
        EXPECT_EQ(LocalPathOf(QString::fromUtf8(c.given), &refusal), Text(c.path));
        EXPECT_EQ(refusal, QString::fromUtf8(c.reason));
    }
    // A plain relative name is resolved against the current folder, whereas file:x.wav is refused.
    // The reason argument may be left out.
    EXPECT_EQ(LocalPathOf(QStringLiteral("x.wav")), QDir::currentPath() + QStringLiteral("/x.wav"));
}

}  // namespace
