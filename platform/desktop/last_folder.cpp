// The folder of the last file opened, so the next file dialog starts there, in this run and the
// next: [files] lastFolder in $XDG_CONFIG_HOME/<settings folder>/<command>.ini (~/.config when
// unset), both of the program's identity; without them nothing is kept.
// The file is read once, a bounded amount, and only when it is a regular file: whatever else
// stands there (a FIFO, a device, a link to one) is left as it is and nothing is kept in it. Our
// own file is replaced atomically; a link to a regular file is written through, its other lines
// kept as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/desktop/desktop.h"

namespace desktop {

namespace {

constexpr char kSection[] = "files";
constexpr char kKey[] = "lastFolder";
// Far more than the settings need: a larger file is not ours to rewrite.
constexpr std::size_t kMaxBytes = 64 * 1024;

// The settings file: empty when there is no home to keep it in, or no name to keep it under.
std::string SettingsPath() {
    const PROGRAMIDENTITY& program = ProgramIdentity();
    const std::string folderName = Utf8FromWide(program.settingsFolder);
    const std::string fileName = Utf8FromWide(program.command);
    if (folderName.empty() || fileName.empty()) return {};
    auto absolute = [](const char* v) { return v && v[0] == '/'; };
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (absolute(config)) {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); absolute(home) && home[1] != '\0') {
        folder = std::string(home) + "/.config";
    } else {
        return {};
    }
    return folder + "/" + folderName + "/" + fileName + ".ini";
}

struct Contents {
    std::string text;
    bool regular = false;   // a regular file (perhaps through a link) stands there
    bool complete = false;  // all of it was read
};

// Reads what stands at `path`. Only a regular file is opened: the stat comes first because
// opening some devices acts, and O_NONBLOCK keeps a FIFO swapped in meanwhile from waiting.
Contents Read(const std::string& path) {
    Contents c;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return c;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return c;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        c.regular = true;
        char buffer[4096];
        while (c.text.size() <= kMaxBytes) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                c.complete = n == 0;
                break;
            }
            c.text.append(buffer, static_cast<std::size_t>(n));
        }
        if (c.text.size() > kMaxBytes) {
            c.text.resize(kMaxBytes);
            c.complete = false;
        }
    }
    close(fd);
    return c;
}

std::string Trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// A value as the INI files of Qt's settings write it: quotes, backslash escapes, "@@" for "@".
QString Unescaped(const std::string& raw) {
    QString out;
    QString s = QString::fromUtf8(Trimmed(raw));
    bool quoted = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u'\\' && i + 1 < s.size()) {
            QChar e = s[++i];
            if (e == u'n') {
                out += u'\n';
            } else if (e == u't') {
                out += u'\t';
            } else if (e == u'r') {
                out += u'\r';
            } else if (e == u'x') {
                qsizetype n = 0;
                while (n < 4 && i + 1 + n < s.size() && isxdigit(s[i + 1 + n].unicode())) ++n;
                out += QChar(static_cast<char16_t>(s.mid(i + 1, n).toUInt(nullptr, 16)));
                i += n;
            } else {
                out += e;
            }
        } else if (c == u';' && !quoted) {
            break;  // a comment
        } else {
            out += c;
        }
    }
    if (out.startsWith(QLatin1String("@@"))) out.remove(0, 1);
    return out;
}

std::string Escaped(const QString& value) {
    QString s;
    for (QChar c : value) {
        if (c == u'\\' || c == u'"')
            s += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            s += QStringLiteral("\\x%1").arg(c.unicode(), 0, 16);
        else
            s += c;
    }
    if (s.startsWith(QLatin1Char('@'))) s.prepend(QLatin1Char('@'));
    if (s.contains(QRegularExpression(QStringLiteral("[;,=]|^\\s|\\s$"))))
        s = QLatin1Char('"') + s + QLatin1Char('"');
    return s.toStdString();
}

// The key's line in the text: its start and end (past its newline), or npos.
struct Found {
    std::size_t begin = std::string::npos, end = std::string::npos;
    std::size_t sectionEnd = std::string::npos;  // where a line may be added to the section
};

Found Find(const std::string& text) {
    Found f;
    bool inSection = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = Trimmed(text.substr(at, end - at - (nl == std::string::npos ? 0 : 1)));
        if (!line.empty() && line.front() == '[') {
            inSection = line == std::string("[") + kSection + "]";
        } else if (inSection && !line.empty()) {
            std::size_t eq = line.find('=');
            if (eq != std::string::npos && Trimmed(line.substr(0, eq)) == kKey) {
                f.begin = at;
                f.end = end;
            }
            f.sectionEnd = end;
        } else if (inSection && f.sectionEnd == std::string::npos) {
            f.sectionEnd = at;
        }
        at = end;
    }
    return f;
}

QString ValueIn(const std::string& text) {
    Found f = Find(text);
    if (f.begin == std::string::npos) return {};
    std::string line = text.substr(f.begin, f.end - f.begin);
    return Unescaped(line.substr(line.find('=') + 1));
}

std::string WithValue(std::string text, const QString& folder) {
    std::string line = std::string(kKey) + "=" + Escaped(folder) + "\n";
    Found f = Find(text);
    if (f.begin != std::string::npos) return text.replace(f.begin, f.end - f.begin, line);
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (f.sectionEnd != std::string::npos) return text.insert(f.sectionEnd, line);
    return text + "[" + kSection + "]\n" + line;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A file of our own: a new one beside it, then renamed over it.
void Replace(const std::string& path, const std::string& text, mode_t mode) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// Through a link, to the regular file it names (not ours to replace), in place.
void WriteThrough(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) WriteAll(fd, text);
    close(fd);
}

// What was read from the settings file, once per file (the path follows the environment).
struct Cache {
    std::string path;
    bool read = false;
    Contents contents;
    QString folder;
};

Cache& Settings() {
    static Cache cache;
    std::string path = SettingsPath();
    if (!cache.read || cache.path != path) {
        cache = Cache{path, true, path.empty() ? Contents{} : Read(path), {}};
        cache.folder = ValueIn(cache.contents.text);
    }
    return cache;
}

void Save(Cache& c) {
    if (c.path.empty()) return;
    // What is there now: another window may have written since.
    c.contents = Read(c.path);
    std::string text = WithValue(c.contents.text, c.folder);
    struct stat st {};
    if (lstat(c.path.c_str(), &st) != 0) {
        if (errno != ENOENT) return;
        // None yet: ours to make.
        QDir().mkpath(QFileInfo(QString::fromStdString(c.path)).absolutePath());
        Replace(c.path, text, 0600);
    } else if (S_ISREG(st.st_mode)) {
        // Only a file read whole is rewritten: the rest of a larger one would be lost.
        if (!c.contents.regular || !c.contents.complete) return;
        Replace(c.path, text, st.st_mode & 07777);
    } else if (S_ISLNK(st.st_mode)) {
        if (!c.contents.regular || !c.contents.complete) return;
        WriteThrough(c.path, text);
    } else {
        return;  // a FIFO, a device, a folder: left as it is
    }
    c.contents.text = text;
}

}  // namespace

QString RememberedFolder() {
    QString folder = Settings().folder;
    // A folder since removed: the dialog's own default instead.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberFolderOf(const QString& filePath) {
    QString folder = QFileInfo(filePath).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    Cache& c = Settings();
    if (c.folder == folder) return;
    c.folder = folder;
    Save(c);
}

}  // namespace desktop
