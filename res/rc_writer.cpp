// Writes the Windows resource script of the program's resources from the one table both builds
// use (resources.cpp): the dialog templates, the string and the icon (as an .ico file), plus the
// common-controls manifest named on the command line. Built and run on the build machine.
//   rc_writer <output folder> <manifest file>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <commctrl.h>

#include "platform/framework/resource_data.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

using framework::DialogItemTemplate;
using framework::DialogTemplate;
using framework::IconGroup;
using framework::IconImage;

// Turns UTF-16 into the UTF-8 bytes that the script's code_page(65001) announces; null gives an
// empty string. Each unit lands in the branch for its length: 0x7248 takes the three-byte one and
// becomes E7 89 88. A surrogate without its partner also takes that branch and is encoded as it
// stands.
std::string Utf8(const WCHAR* text) {
    std::string out;
    if (!text) return out;
    for (const WCHAR* p = text; *p; ++p) {
        std::uint32_t c = *p;
        // Reading p[1] stays within the text: at worst it is the terminator, which fails the range
        // test.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // The ++p consumes the low half, so the loop does not encode it again. D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(*++p) - 0xDC00);
        }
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
    return out;
}

// A resource-script string: quotes doubled, backslashes escaped.
std::string Quoted(const WCHAR* text) {
    std::string out = "\"";
    // Escaping byte by byte cannot split a character: every byte of a multi-byte UTF-8 sequence is
    // 0x80 or above, so none equals a quote or a backslash.
    for (char c : Utf8(text)) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out + "\"";
}

std::string Hex(DWORD value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    return buffer;
}

using Names = std::vector<std::pair<const char*, DWORD>>;

// The style as the platform's names (windres takes their values from the system's headers);
// bits no name covers, in hexadecimal. `zero` names a style whose low bits are all clear.
std::string Flags(DWORD style, const Names& names, const char* zero = nullptr) {
    std::string out;
    auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " | ") + part; };
    // Each match clears its bits, so the order of the names matters where values overlap. Zero
    // values are skipped because they would match every style; they come in through `zero`
    // instead.
    for (const auto& [name, value] : names)
        if (value != 0 && (style & value) == value) {
            add(name);
            style &= ~value;
        }
    // Leftover bits are still written, so the script's number equals the table's even for a style
    // without a name here.
    if (style != 0) add(Hex(style));
    if (zero) add(zero);
    return out.empty() ? "0" : out;
}

// WS_CAPTION includes the bit of WS_BORDER and so must stand before it; the other way round, a
// caption would come out as WS_BORDER plus a hexadecimal remainder.
const Names kWindowStyles = {
    {"WS_POPUP", WS_POPUP},     {"WS_CHILD", WS_CHILD},     {"WS_VISIBLE", WS_VISIBLE},
    {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER},   {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},     {"WS_TABSTOP", WS_TABSTOP},
};

// The DS_ names are added to a copy, for dialogs only: the low 16 bits mean something else for
// each window class. DS_MODALFRAME, ES_AUTOHSCROLL and SS_NOPREFIX are all 0x80.
std::string DialogStyle(DWORD style) {
    Names names = kWindowStyles;
    names.insert(names.end(), {{"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}});
    return Flags(style, names);
}

std::string ExStyle(DWORD exStyle) {
    return Flags(exStyle, {{"WS_EX_APPWINDOW", WS_EX_APPWINDOW}});
}

// Picks the names for the low style bits by window class, compared exactly, case included. A class
// not listed gets the window style names and its own bits in hexadecimal. The player's slider
// gives WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS | TBS_HORZ.
std::string ControlStyle(const DialogItemTemplate& item) {
    const std::u16string cls = item.windowClass ? item.windowClass : u"";
    Names names = kWindowStyles;
    const char* zero = nullptr;
    const DWORD low = item.style & 0xFFFF;
    if (cls == u"BUTTON") {
        names.push_back({"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON});
        // BS_PUSHBUTTON is 0 and cannot be found by testing bits, so the whole type field is
        // compared. The name adds nothing to the value; it only makes the script readable. The
        // other classes do the same with their own masks.
        if ((low & 0x0F) == BS_PUSHBUTTON) zero = "BS_PUSHBUTTON";
    } else if (cls == u"EDIT") {
        names.push_back({"ES_AUTOHSCROLL", ES_AUTOHSCROLL});
        if ((low & 0x03) == ES_LEFT) zero = "ES_LEFT";
    } else if (cls == u"STATIC") {
        names.insert(names.end(), {{"SS_ICON", SS_ICON}, {"SS_NOPREFIX", SS_NOPREFIX}});
        if ((low & 0x1F) == SS_LEFT) zero = "SS_LEFT";
    } else if (cls == u"msctls_trackbar32") {
        names.insert(names.end(), {{"TBS_BOTH", TBS_BOTH}, {"TBS_NOTICKS", TBS_NOTICKS}});
        if ((low & 0x02) == TBS_HORZ) zero = "TBS_HORZ";
    }
    return Flags(item.style, names, zero);
}

// A language id keeps the primary language in its low 10 bits and the sublanguage above them:
// 0x0804 becomes LANGUAGE 0x4, 0x2.
std::string Language(WORD language) {
    return "LANGUAGE " + Hex(language & 0x3FF) + ", " + Hex(language >> 10);
}

void WriteDialog(std::ostream& rc, const DialogTemplate& t) {
    rc << Language(t.language) << "\n";
    rc << t.id << (t.extended ? " DIALOGEX " : " DIALOG ") << t.x << ", " << t.y << ", " << t.cx
       << ", " << t.cy << "\n";
    rc << "STYLE " << DialogStyle(t.style) << "\n";
    if (t.exStyle) rc << "EXSTYLE " << ExStyle(t.exStyle) << "\n";
    rc << "CAPTION " << Quoted(t.caption) << "\n";
    rc << "FONT " << t.pointSize << ", " << Quoted(t.fontFace);
    // Only a DIALOGEX font line takes weight, italic and charset; for a plain DIALOG they are left
    // out, whatever the table holds.
    if (t.extended) rc << ", " << t.weight << ", " << (t.italic ? 1 : 0) << ", " << Hex(t.charset);
    rc << "\nBEGIN\n";
    // Controls are written in table order, which the dialog then uses as its tab order.
    for (std::size_t i = 0; i < t.itemCount; ++i) {
        const DialogItemTemplate& item = t.items[i];
        // A static icon names its icon by number instead of a text.
        const std::string text = item.text ? Quoted(item.text) : std::to_string(item.iconId);
        rc << "    CONTROL " << text << ", " << item.id << ", " << Quoted(item.windowClass) << ", "
           << ControlStyle(item) << ", " << item.x << ", " << item.y << ", " << item.cx << ", "
           << item.cy;
        if (item.exStyle) rc << ", " << Hex(item.exStyle);
        rc << "\n";
    }
    rc << "END\n\n";
}

// Writes the low byte first, as .ico files require, whatever the byte order of the build machine.
// Bits above 16 are dropped, which Put32 relies on to write its two halves.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

int PaletteIndex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // transparent
}

// One 16-colour image of an .ico file: header, palette, colour rows and mask rows bottom-up.
std::string IconBitmap(const IconImage& image) {
    const int w = image.width;
    const int h = image.height;
    // Rows are padded to whole 32-bit units. At 4 bits a pixel a 32-pixel row takes 16 bytes and a
    // 16-pixel row 8; at 1 bit a pixel both take 4.
    const int colourRow = ((w * 4 + 31) / 32) * 4;
    const int maskRow = ((w + 31) / 32) * 4;
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(w));
    // The header counts the colour rows and the mask rows together, hence twice the height.
    Put32(out, static_cast<std::uint32_t>(2 * h));
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>((colourRow + maskRow) * h));
    for (int i = 0; i < 4; ++i) Put32(out, 0);
    for (int i = 0; i < 16; ++i) {
        // The palette holds 0xRRGGBB and the file wants blue, green, red and a zero: 0x800000 is
        // written as 00 00 80 00.
        const DWORD rgb = image.palette[i];
        out += static_cast<char>(rgb & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += '\0';
    }
    for (int y = h - 1; y >= 0; --y) {
        std::string row(static_cast<std::size_t>(colourRow), '\0');
        for (int x = 0; x < w && image.rows[y][x]; ++x) {
            // Transparent pixels get colour 0, black in the program's palette, because the mask
            // alone leaves the background only where the colour bits are clear.
            const int index = std::max(PaletteIndex(image.rows[y][x]), 0);
            // Two pixels share a byte, the left one in the high half: '8' then '7' gives 0x87.
            row[static_cast<std::size_t>(x / 2)] |= static_cast<char>(x % 2 ? index : index << 4);
        }
        out += row;
    }
    for (int y = h - 1; y >= 0; --y) {
        std::string row(static_cast<std::size_t>(maskRow), '\0');
        for (int x = 0; x < w; ++x) {
            const char c = image.rows[y][x];
            // A set mask bit means transparent, the leftmost pixel in the highest bit: x = 10 sets
            // 0x20 in byte 1.
            if (c == '\0' || PaletteIndex(c) < 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

// Builds the images first, because the directory in front of them needs their sizes. For the
// program's icon they take 744 and 296 bytes.
std::string IconFile(const IconGroup& group) {
    std::vector<std::string> bitmaps;
    for (std::size_t i = 0; i < group.imageCount; ++i)
        bitmaps.push_back(IconBitmap(group.images[i]));
    std::string out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitmaps.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image. With two images
    // the first lies at 38 and the second at 38 + 744 = 782.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * bitmaps.size());
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const IconImage& image = group.images[i];
        // The size field is one byte, in which 0 stands for 256.
        out += static_cast<char>(image.width >= 256 ? 0 : image.width);
        out += static_cast<char>(image.height >= 256 ? 0 : image.height);
        out += static_cast<char>(16);
        out += '\0';
        Put16(out, 1);
        Put16(out, 4);
        Put32(out, static_cast<std::uint32_t>(bitmaps[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(bitmaps[i].size());
    }
    for (const std::string& b : bitmaps) out += b;
    return out;
}

// Integer ids travel as pointer values, so comparing the pointers compares the ids. A type given
// as a string never matches and ends in the error branch of main.
bool IsType(LPCWSTR type, LPCWSTR wanted) {
    return IS_INTRESOURCE(type) && IS_INTRESOURCE(wanted) && type == wanted;
}

WORD IdOf(LPCWSTR name) { return static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rc_writer <output folder> <manifest file>\n";
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream rc(folder + "/brevitone.rc", std::ios::binary);
    rc << "// Made by rc_writer from res/resources.cpp: edit that, not this.\n"
       << "#pragma code_page(65001)\n"
       << "#include <windows.h>\n"
       << "#include <commctrl.h>\n\n";
    for (const kernel::ModuleResource& r : res::ProgramResources()) {
        if (IsType(r.type, RT_DIALOG)) {
            WriteDialog(rc, *static_cast<const DialogTemplate*>(r.data));
        } else if (IsType(r.type, RT_STRING)) {
            // The size is in bytes and excludes the terminator; the copy supplies the one Quoted
            // needs.
            const std::u16string text(static_cast<const WCHAR*>(r.data), r.size / sizeof(WCHAR));
            // A string's table row carries no language, unlike the dialogs and the icon, so it is
            // given here.
            rc << Language(LANG_CHINESE_PRC) << "\nSTRINGTABLE\nBEGIN\n    " << IdOf(r.name) << ", "
               << Quoted(text.c_str()) << "\nEND\n\n";
        } else if (IsType(r.type, RT_GROUP_ICON)) {
            const auto& group = *static_cast<const IconGroup*>(r.data);
            const std::string name = "icon" + std::to_string(group.id) + ".ico";
            std::ofstream(folder + "/" + name, std::ios::binary) << IconFile(group);
            rc << Language(group.language) << "\n"
               << group.id << " ICON \"" << folder << "/" << name << "\"\n\n";
        } else {
            std::cerr << "rc_writer: a resource of a type it does not know\n";
            // The script is left half written; the exit code has to stop the build.
            return 1;
        }
    }
    // The common controls of version 6: the trackbar and buttons in the system's own style.
    rc << "LANGUAGE 0, 0\n1 24 \"" << argv[2] << "\"\n";
    // Closing flushes what is still buffered, so a failed last write also shows in the exit code.
    rc.close();
    return rc ? 0 : 1;
}
