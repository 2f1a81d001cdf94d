// The Windows resource script rc_writer makes from the program's resource table, compiled by
// windres and read back: every dialog as the table gives it (extended or not, styles by the
// system's own values of their names, font, caption, controls in order), the string and the
// icon. A style name whose value in our stand-in differs from Windows' shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/framework/resource_data.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/resources.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

// Returns what the command prints on standard output, or an empty string if it cannot start or
// fails. Callers take empty as failure, so a command that can succeed silently has to print
// something.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        // pclose waits for the command and gives its exit status. Text from a failed run is
        // dropped so that half a script is not parsed.
        if (pclose(pipe) != 0) out.clear();
    }
    return out;
}

// A string of the decompiled script: "..." or L"..." with \xNNNN escapes.
std::u16string Text(const std::string& quoted) {
    std::u16string out;
    // The text lies between the first and the last quote, so a leading L or a keyword such as
    // CAPTION is skipped.
    std::size_t i = quoted.find('"') + 1;
    const std::size_t end = quoted.rfind('"');
    // Ordinary characters are gathered as bytes and converted together, since one UTF-8 character
    // may take several bytes.
    std::string plain;
    auto flush = [&] {
        out += kernel::FromUtf8(plain);
        plain.clear();
    };
    while (i < end) {
        if (quoted[i] == '\\' && quoted[i + 1] == 'x') {
            // The bytes before the escape have to go out first, or the text would change order.
            flush();
            std::size_t n = 0;
            // At most four digits are read, and n receives how many were used. For \x5173\x4e8e
            // each escape gives one UTF-16 unit and moves i by 6.
            out += static_cast<char16_t>(std::stoul(quoted.substr(i + 2, 4), &n, 16));
            i += 2 + n;
        } else {
            plain += quoted[i++];
        }
    }
    flush();
    return out;
}

// Changes only the letters a to z; other characters pass through as they are.
std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

// The text stays as the script writes it, because it may be a quoted string or the bare number of
// an icon; the test decides which to expect.
struct Control {
    std::string text;
    int id;
    std::u16string windowClass;
    unsigned long style;
    int x, y, cx, cy;
};

// The defaults stand for statements that a dialog leaves out: without an EXSTYLE line, for
// example, exStyle stays 0.
struct Dialog {
    bool extended = false;
    unsigned long style = 0;
    unsigned long exStyle = 0;
    std::u16string caption;
    int pointSize = 0;
    std::u16string font;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<Control> controls;
};

// The dialogs of windres's decompiled script, by id.
std::map<int, Dialog> Dialogs(const std::string& script) {
    std::map<int, Dialog> dialogs;
    // The lazy middle part skips words in capitals between the kind and the position. x and y may
    // be negative, the sizes may not. For DIALOGEX the shorter DIALOG is tried first, fails on the
    // missing space, and the longer one matches.
    const std::regex head(R"(^(\d+) (DIALOG|DIALOGEX) [A-Z ]*?(-?\d+), (-?\d+), (\d+), (\d+))");
    const std::regex control(
        R"re(^\s+CONTROL (\d+|L?"[^"]*"), (-?\d+), (L?"[^"]*"|0x[0-9a-f]+), (0x[0-9a-f]+), (-?\d+), (-?\d+), (\d+), (\d+))re");
    // Points into the map, whose elements stay in place when others are added. It is null outside
    // a dialog, so lines of other resources are ignored.
    Dialog* current = nullptr;
    std::smatch m;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        // The last line may lack a newline.
        if (end == std::string::npos) end = script.size();
        const std::string line = script.substr(start, end - start);
        start = end + 1;
        if (std::regex_search(line, m, head)) {
            current = &dialogs[std::stoi(m[1])];
            current->extended = m[2] == "DIALOGEX";
            current->x = std::stoi(m[3]);
            current->y = std::stoi(m[4]);
            current->cx = std::stoi(m[5]);
            current->cy = std::stoi(m[6]);
        } else if (!current) {
            continue;
        } else if (line.rfind("STYLE ", 0) == 0) {
            // The test for the keyword looks at the start of the line only, so an EXSTYLE line
            // does not end up here. Base 16 accepts the 0x prefix.
            current->style = std::stoul(line.substr(6), nullptr, 16);
        } else if (line.rfind("EXSTYLE ", 0) == 0) {
            current->exStyle = std::stoul(line.substr(8), nullptr, 16);
        } else if (line.rfind("CAPTION ", 0) == 0) {
            current->caption = Text(line);
        } else if (line.rfind("FONT ", 0) == 0) {
            // stoi stops at the comma after the size.
            current->pointSize = std::stoi(line.substr(5));
            // The line is cut after the second quote, which drops whatever follows the font's
            // name.
            current->font = Text(line.substr(0, line.find('"', line.find('"') + 1) + 1));
        } else if (std::regex_search(line, m, control)) {
            current->controls.push_back({m[1], std::stoi(m[2]), Text(m[3]),
                                         std::stoul(m[4], nullptr, 16), std::stoi(m[5]),
                                         std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8])});
        } else if (line == "END") {
            // Lines up to the next dialog's head then belong to no dialog.
            current = nullptr;
        }
    }
    return dialogs;
}

class ResourceScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory is not yet set at this point, so after a skip TearDown has nothing to
        // remove.
        if (std::string(BREVITONE_WINDRES).empty()) GTEST_SKIP() << "no windres";
        dir =
            std::filesystem::temp_directory_path() /
            ("rc_writer_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(dir);
        // The echo runs only if the writer succeeds, and it gives Output something to return even
        // when the writer prints nothing.
        ASSERT_FALSE(Output(std::string(BREVITONE_RC_WRITER) + " " + dir.string() + " " +
                            BREVITONE_MANIFEST + " && echo ok")
                         .empty());
        // windres parses the script and prints it as a script again, so the tests read the numbers
        // it made of the style names.
        script =
            Output(std::string(BREVITONE_WINDRES) + " -O rc -i " + (dir / "brevitone.rc").string());
        ASSERT_FALSE(script.empty()) << "windres refused the script";
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string script;
};

TEST_F(ResourceScript, DialogsAreTheTablesTemplatesWithTheSystemsStyleValues) {
    const std::map<int, Dialog> dialogs = Dialogs(script);
    // Counts the dialogs compared. Without the check at the end, a table with no dialogs would
    // pass.
    int seen = 0;
    for (const kernel::ModuleResource& r : res::ProgramResources()) {
        if (r.type != RT_DIALOG) continue;
        // The data of an RT_DIALOG entry is a DialogTemplate object, so this cast holds only after
        // the type check above.
        const auto& t = *static_cast<const framework::DialogTemplate*>(r.data);
        ++seen;
        SCOPED_TRACE(t.id);
        // A missing dialog ends the test here; at() would throw instead.
        ASSERT_EQ(dialogs.count(t.id), 1u);
        const Dialog& d = dialogs.at(t.id);
        EXPECT_EQ(d.extended, t.extended);
        EXPECT_EQ(d.style, t.style);
        EXPECT_EQ(d.exStyle, t.exStyle);
        EXPECT_EQ(d.caption, t.caption);
        EXPECT_EQ(d.font, t.fontFace);
        EXPECT_EQ(d.pointSize, t.pointSize);
        EXPECT_EQ((std::vector<int>{d.x, d.y, d.cx, d.cy}),
                  (std::vector<int>{t.x, t.y, t.cx, t.cy}));
        // The loop below uses one index for both lists, so a difference in length has to stop the
        // test first.
        ASSERT_EQ(d.controls.size(), t.itemCount);
        for (std::size_t i = 0; i < t.itemCount; ++i) {
            const framework::DialogItemTemplate& item = t.items[i];
            const Control& c = d.controls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(c.id, item.id);
            // Class names compare ignoring case (windres keeps them in capitals).
            EXPECT_EQ(Upper(c.windowClass), Upper(item.windowClass));
            EXPECT_EQ(c.style, item.style);
            EXPECT_EQ((std::vector<int>{c.x, c.y, c.cx, c.cy}),
                      (std::vector<int>{item.x, item.y, item.cx, item.cy}));
            // An item with text is compared after its quotes and escapes are decoded. One without
            // text carries an icon's id, which the script shows as a plain decimal number.
            if (item.text)
                EXPECT_EQ(Text(c.text), item.text);
            else
                EXPECT_EQ(c.text, std::to_string(item.iconId));
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(ResourceScript, CarriesTheStringTheIconAndTheManifest) {
    // Searched for in the raw script, so the first two characters appear as escapes with small hex
    // digits, just as windres prints them.
    EXPECT_NE(script.find("  101, L\"\\x5173\\x4e8e Brevitone(&A)...\""), std::string::npos);
    // The resource's name, then its type number with the comment windres adds. On failure the
    // start of the script is shown.
    EXPECT_NE(script.find(std::to_string(IDI_MAIN) + " 14 /* RT_GROUP_ICON */"), std::string::npos)
        << script.substr(0, 400);
    EXPECT_NE(script.find("1 24 /* RT_MANIFEST */"), std::string::npos);
}

}  // namespace
