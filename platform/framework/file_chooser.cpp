// The file dialog: the desktop's native one where Qt's platform theme has it, else Qt's own,
// which is made to read nothing but names here (icons and types from the name alone: a special
// file such as /proc/kmsg or a FIFO must never block the window thread in a read) and to take
// a typed name literally.
#include "platform/framework/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPixmapCache>

#include "platform/framework/desktop_hooks.h"

namespace framework::detail {

namespace {

class NameOnlyIcons : public QFileIconProvider {
  public:
    NameOnlyIcons() { setOptions(DontUseCustomDirectoryIcons); }

    QIcon icon(IconType type) const override {
        return Kept(QStringLiteral("type:") + QString::number(type),
                    [&] { return QFileIconProvider::icon(type); });
    }

    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return icon(Folder);
        if (!info.isFile()) return icon(File);
        QMimeType mime =
            QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        QIcon themed = Kept(mime.name(), [&] {
            return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
        });
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QFileDialog::tr("Folder");
        if (!info.isFile()) return QFileDialog::tr("Special file");
        return QMimeDatabase()
            .mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension)
            .comment();
    }

  private:
    // The same icon for every dialog (one per type of file, and a few): Qt caches the pixmaps
    // it scales from an icon under that icon's own key, so icons made afresh for each dialog
    // would leave a new set of keys behind every time.
    static QHash<QString, QIcon>& KeptIcons() {
        static QHash<QString, QIcon>& kept = *new QHash<QString, QIcon>;  // window thread
        return kept;
    }
    template <class Make>
    static QIcon Kept(const QString& key, Make make) {
        QHash<QString, QIcon>& kept = KeptIcons();
        auto it = kept.find(key);
        if (it == kept.end()) it = kept.insert(key, make());
        return *it;
    }
};

// A typed name that names an existing file is that file, quotes and all; the default suffix
// only completes a name that does not exist as typed. Qt's own reading would take quotes for a
// list of names and give "noext" its suffix although "noext" is there.
class LiteralNameDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    const QString& literalChoice() const { return m_literal; }

    void accept() override {
        m_literal.clear();
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QString typed = edit ? edit->text() : QString();
        if (acceptMode() == AcceptOpen && !typed.isEmpty() && !IsPattern(typed)) {
            // A name picked in the list, or completed from a typed path: the box shows its name
            // while the selection holds where it is.
            const QStringList selected = selectedFiles();
            if (selected.size() == 1) {
                QFileInfo picked(selected.first());
                if (picked.fileName() == typed && picked.exists() && !picked.isDir()) {
                    choose(picked.absoluteFilePath());
                    return;
                }
            }
            if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
                typed = QDir::homePath() + typed.mid(1);
            QFileInfo info(QDir(directory().absolutePath()), typed);
            if (info.exists() && !info.isDir()) {
                choose(info.absoluteFilePath());
                return;
            }
            if (!info.exists() && !typed.endsWith(QLatin1Char('/'))) {
                QString path = info.absoluteFilePath();
                if (!defaultSuffix().isEmpty() && !info.fileName().contains(QLatin1Char('.')))
                    path = WithSuffix(info);
                choose(path);
                return;
            }
        }
        QFileDialog::accept();  // a folder to go into, or a pattern to filter by
    }

  private:
    // The name with the default suffix; an existing file whose suffix differs only in case
    // ("UPPER" finds "UPPER.WAV", as the filter lists it) when the suffix as given is not there.
    QString WithSuffix(const QFileInfo& typed) const {
        const QString wanted = typed.fileName() + QLatin1Char('.') + defaultSuffix();
        QDir folder = typed.absoluteDir();
        if (!folder.exists(wanted)) {
            const QStringList found = folder.entryList({typed.fileName() + QStringLiteral(".*")},
                                                       QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString& name : found)
                if (name.size() == wanted.size() && name.startsWith(typed.fileName()) &&
                    name.compare(wanted, Qt::CaseInsensitive) == 0)
                    return folder.filePath(name);
        }
        return folder.filePath(wanted);
    }
    static bool IsPattern(const QString& text) {
        return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
    }
    void choose(const QString& path) {
        m_literal = path;
        QDialog::accept();
    }
    QString m_literal;
};

// A native dialog (GTK's) names a filter by the text before its first parenthesis, and shows
// the raw patterns when there is none: "(*.wav) (*.[wW][aA][vV])" would read "*.[wW][aA][vV]".
// The description's own parentheses go, so it reads "*.wav".
QStringList NativeNameFilters(const QStringList& filters) {
    QStringList out;
    for (const QString& f : filters) {
        const qsizetype patterns = f.lastIndexOf(QStringLiteral(" ("));
        if (patterns < 0) {
            out << f;
            continue;
        }
        QString description = f.left(patterns);
        if (description.startsWith(QLatin1Char('(')) && description.endsWith(QLatin1Char(')')))
            description = description.mid(1, description.size() - 2);
        description.remove(QLatin1Char('('));
        out << description + f.mid(patterns + 1);
    }
    return out;
}

}  // namespace

namespace {

std::optional<QString> RunDialog(QWidget* owner, const FileChooserRequest& request) {
    NameOnlyIcons icons;
    LiteralNameDialog dialog(owner);
    dialog.setIconProvider(&icons);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
    dialog.setOption(QFileDialog::HideNameFilterDetails);  // shows "(*.wav)" as given
    dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // The caller asks for no "must exist" check, so any name typed in is accepted.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    if (!request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
    // MIME types first: setting them sets name filters too, which ours then replace, while the
    // dialogs that take MIME types (the portal's) keep them.
    QStringList known;
    QMimeDatabase mimes;
    for (const QString& m : request.mimeTypes)
        if (mimes.mimeTypeForName(m).isValid()) known << m;
    if (!known.isEmpty()) dialog.setMimeTypeFilters(known);
    // The desktop's own dialog: Qt makes none of its widgets for it.
    const bool native = !dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!request.nameFilters.isEmpty())
        dialog.setNameFilters(native ? NativeNameFilters(request.nameFilters)
                                     : request.nameFilters);
    // Qt's own dialog is titled so by itself; the desktop's is given it.
    dialog.setWindowTitle(request.open ? QFileDialog::tr("Open") : QFileDialog::tr("Save As"));
    const auto& desktop = framework::hooks::Desktop();
    QString folder = desktop.rememberedFolder ? desktop.rememberedFolder() : QString();
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QString chosen = dialog.literalChoice();
    if (chosen.isEmpty()) {
        QStringList files = dialog.selectedFiles();
        if (files.isEmpty()) return std::nullopt;
        chosen = files.first();
    }
    return QFileInfo(chosen).absoluteFilePath();
}

}  // namespace

std::optional<QString> RunFileChooser(QWidget* owner, const FileChooserRequest& request) {
    std::optional<QString> chosen = RunDialog(owner, request);
    // Each dialog makes its icons afresh, and the pixmaps Qt scales from them stay in its
    // pixmap cache under keys no later dialog asks for: about 20 KiB an OPEN, up to the cache's
    // 10 MiB. They go with the dialog (the windows' own are drawn again as they are needed).
    QPixmapCache::clear();
    if (const auto& desktop = framework::hooks::Desktop(); chosen && desktop.chosen)
        desktop.chosen(*chosen);
    return chosen;
}

}  // namespace framework::detail
