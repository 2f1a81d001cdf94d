// The file dialog: the desktop's native one where Qt's platform theme has it, else Qt's own,
// which is made to read nothing but names here (icons and types from the name alone: a special
// file such as /proc/kmsg or a FIFO must never block the window thread in a read) and to take
// a typed name literally. Names are bytes: those Qt cannot decode (it lists none of them) are
// listed, typed and chosen here through their bytes, shown with each stray byte as \xHH.
#include "platform/framework/file_chooser.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPixmapCache>
#include <QRegularExpression>

#include "platform/framework/desktop_hooks.h"
#include "platform/framework/internal.h"
#include "platform/kernel/debug_output.h"

namespace framework::detail {

namespace {

// The program's text for a name's bytes (each byte outside UTF-8 as U+DC80..U+DCFF) and back.
QString ProgramPath(const QByteArray& bytes) {
    return ToQString(kernel::PathFromBytes(bytes.toStdString()));
}
QByteArray BytesOf(const QString& path) {
    std::string bytes;
    if (!kernel::PathToBytes(FromQString(path), bytes)) return QFile::encodeName(path);
    return QByteArray::fromStdString(bytes);
}

// What a person reads: each byte outside UTF-8 as \xHH.
QString Shown(const QByteArray& bytes) {
    QString out;
    for (QChar c : ProgramPath(bytes)) {
        if (c.unicode() >= 0xDC80 && c.unicode() < 0xDD00)
            out += QStringLiteral("\\x") + QString::number(c.unicode() - 0xDC00, 16).toUpper();
        else
            out += c;
    }
    return out;
}

// The bytes a shown or typed name stands for: \xHH (80 to FF) as that byte, the rest UTF-8.
QByteArray Unescaped(const QString& text) {
    static const QRegularExpression stray(QStringLiteral("\\\\x([89a-fA-F][0-9a-fA-F])"));
    QString program;
    qsizetype at = 0;
    for (auto m = stray.globalMatch(text); m.hasNext();) {
        auto found = m.next();
        program += text.mid(at, found.capturedStart() - at);
        program += QChar(static_cast<char16_t>(0xDC00 + found.captured(1).toUInt(nullptr, 16)));
        at = found.capturedEnd();
    }
    program += text.mid(at);
    return BytesOf(program);
}

// Qt lists a name only if it decodes it and back to the same bytes.
bool QtLists(const QByteArray& name) { return QFile::encodeName(QFile::decodeName(name)) == name; }

// The names in a folder that Qt does not list, read from the folder alone (no file is opened).
struct ByteName {
    QByteArray bytes;
    bool regular = false;
    qint64 size = 0;
    QDateTime modified;
};
std::vector<ByteName> NamesQtSkips(const QByteArray& folder) {
    std::vector<ByteName> out;
    DIR* d = opendir(folder.constData());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        QByteArray name(e->d_name);
        if (QtLists(name)) continue;
        ByteName n;
        n.bytes = name;
        struct stat st;
        if (stat((folder + '/' + name).constData(), &st) == 0) {
            n.regular = S_ISREG(st.st_mode);
            n.size = st.st_size;
            n.modified = QDateTime::fromSecsSinceEpoch(st.st_mtime);
        }
        out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end(),
              [](const ByteName& a, const ByteName& b) { return a.bytes < b.bytes; });
    return out;
}

bool IsFile(const QByteArray& path) {
    struct stat st;
    return stat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The existing file a name typed in `folder` (or a full path) names, as the program's text:
// the name as typed first, then with its \xHH as bytes.
std::optional<QString> FileNamed(const QString& folder, const QString& typed) {
    const QString full =
        typed.startsWith(QLatin1Char('/')) ? typed : folder + QLatin1Char('/') + typed;
    for (const QByteArray& bytes : {BytesOf(full), Unescaped(full)})
        if (IsFile(bytes)) return QDir::cleanPath(ProgramPath(bytes));
    return std::nullopt;
}

// A path Qt decoded with U+FFFD for what it could not (the desktop's dialog hands it so): the
// one file Qt skips in its folder that decodes to that name, when there is exactly one.
QString UndoLossyDecoding(const QString& path) {
    if (IsFile(BytesOf(path)) || !path.contains(QChar::ReplacementCharacter)) return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray folder = BytesOf(path.left(slash));
    const QString name = path.mid(slash + 1);
    std::optional<QByteArray> found;
    for (const ByteName& n : NamesQtSkips(folder)) {
        if (QFile::decodeName(n.bytes) != name) continue;
        if (found) return path;  // two such files: nothing tells which
        found = n.bytes;
    }
    return found ? ProgramPath(folder + '/' + *found) : path;
}

// Qt's listing with the files it skips added at the end of each folder, shown readably. They
// stand for no row of Qt's model (mapToSource gives none), so the dialog's own handling of a
// pick is done for them by LiteralNameDialog below.
class ByteNamedFiles : public QIdentityProxyModel {
  public:
    explicit ByteNamedFiles(QObject* parent) : QIdentityProxyModel(parent) {}

    QFileSystemModel* files() const { return static_cast<QFileSystemModel*>(sourceModel()); }

    void setSourceModel(QAbstractItemModel* source) override {
        m_folders.clear();
        QIdentityProxyModel::setSourceModel(source);
        connect(files(), &QFileSystemModel::directoryLoaded, this, &ByteNamedFiles::refresh);
        connect(files(), &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { m_folders.clear(); });
    }

    // Lists again what Qt skips in the folder.
    void refresh(const QString& path) {
        const QModelIndex source = files()->index(path);
        if (!source.isValid()) return;
        std::vector<ByteName> found;
        for (ByteName& n : NamesQtSkips(BytesOf(path)))
            if (n.regular && (n.bytes[0] != '.' || (files()->filter() & QDir::Hidden)) &&
                (files()->nameFilterDisables() || matches(Shown(n.bytes))))
                found.push_back(std::move(n));
        Folder* folder = folderOf(path);
        if (!folder && found.empty()) return;
        if (!folder) {
            auto made = std::make_unique<Folder>();
            made->path = path;
            folder = made.get();
            m_folders.push_back(std::move(made));
        }
        const QModelIndex parent = mapFromSource(source);
        const int first = files()->rowCount(source);
        if (!folder->names.empty()) {
            beginRemoveRows(parent, first, first + int(folder->names.size()) - 1);
            folder->names.clear();
            endRemoveRows();
        }
        if (!found.empty()) {
            beginInsertRows(parent, first, first + int(found.size()) - 1);
            folder->names = std::move(found);
            endInsertRows();
        }
    }

    // The added file at `index`, if it is one.
    const ByteName* added(const QModelIndex& index, QString* path = nullptr) const {
        Folder* folder = folderFor(index);
        if (!folder) return nullptr;
        const std::size_t i = index.row() - files()->rowCount(files()->index(folder->path));
        if (i >= folder->names.size()) return nullptr;
        if (path) *path = ProgramPath(BytesOf(folder->path) + '/' + folder->names[i].bytes);
        return &folder->names[i];
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        if (folderFor(parent)) return 0;
        const QModelIndex source = mapToSource(parent);
        int rows = files()->rowCount(source);
        if (Folder* folder = folderOf(files()->filePath(source)); folder && source.isValid())
            rows += int(folder->names.size());
        return rows;
    }
    bool hasChildren(const QModelIndex& parent = {}) const override {
        return !folderFor(parent) && QIdentityProxyModel::hasChildren(parent);
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !folderFor(parent) && QIdentityProxyModel::canFetchMore(parent);
    }
    void fetchMore(const QModelIndex& parent) override {
        if (!folderFor(parent)) QIdentityProxyModel::fetchMore(parent);
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        if (folderFor(parent) || row < 0 || column < 0 || column >= columnCount(parent)) return {};
        const QModelIndex source = mapToSource(parent);
        const int rows = files()->rowCount(source);
        if (row < rows) return QIdentityProxyModel::index(row, column, parent);
        Folder* folder = source.isValid() ? folderOf(files()->filePath(source)) : nullptr;
        if (!folder || std::size_t(row - rows) >= folder->names.size()) return {};
        return createIndex(row, column, folder);
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (Folder* folder = folderFor(child)) return mapFromSource(files()->index(folder->path));
        return QIdentityProxyModel::parent(child);
    }
    QModelIndex sibling(int row, int column, const QModelIndex& at) const override {
        if (folderFor(at) || row >= files()->rowCount(mapToSource(at.parent())))
            return index(row, column, parent(at));
        return QIdentityProxyModel::sibling(row, column, at);
    }
    QModelIndex mapToSource(const QModelIndex& proxy) const override {
        if (folderFor(proxy)) return {};
        return QIdentityProxyModel::mapToSource(proxy);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const ByteName* n = added(index);
        if (!n) return QIdentityProxyModel::flags(index);
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        if (matches(Shown(n->bytes))) f |= Qt::ItemIsEnabled;
        return f;
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override {
        QString path;
        const ByteName* n = added(index, &path);
        if (!n) return QIdentityProxyModel::data(index, role);
        const QString shown = Shown(n->bytes);
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                switch (index.column()) {
                    case 0:
                        return shown;
                    case 1:
                        return QLocale().formattedDataSize(n->size);
                    case 2:
                        return QMimeDatabase()
                            .mimeTypeForFile(shown, QMimeDatabase::MatchExtension)
                            .comment();
                    case 3:
                        return QLocale().toString(n->modified, QLocale::ShortFormat);
                }
                return {};
            case Qt::DecorationRole:
                if (index.column() == 0 && files()->iconProvider())
                    return files()->iconProvider()->icon(QAbstractFileIconProvider::File);
                return {};
            case QFileSystemModel::FileNameRole:
                return shown;
            case QFileSystemModel::FilePathRole:
                return Shown(BytesOf(QFileInfo(path).path())) + QLatin1Char('/') + shown;
            case Qt::TextAlignmentRole:
                return index.column() == 1 ? QVariant(Qt::AlignTrailing | Qt::AlignVCenter)
                                           : QVariant();
        }
        return {};
    }

  private:
    struct Folder {
        QString path;  // as Qt's model names it
        std::vector<ByteName> names;
    };
    Folder* folderOf(const QString& path) const {
        for (const auto& f : m_folders)
            if (f->path == path) return f.get();
        return nullptr;
    }
    // The folder an added row sits in (its index's pointer); none for Qt's own rows.
    Folder* folderFor(const QModelIndex& index) const {
        if (!index.isValid() || index.model() != this) return nullptr;
        for (const auto& f : m_folders)
            if (f.get() == index.internalPointer()) return f.get();
        return nullptr;
    }
    bool matches(const QString& name) const {
        const QStringList filters = files()->nameFilters();
        if (filters.isEmpty()) return true;
        for (const QString& f : filters)
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(f))
                    .match(name)
                    .hasMatch())
                return true;
        return false;
    }
    std::vector<std::unique_ptr<Folder>> m_folders;
};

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

    // Qt's own dialog lists and picks the names it cannot decode through `names`.
    void listByteNames() {
        m_names = new ByteNamedFiles(this);
        // The name box's completer keeps Qt's model: it completes from it as it always has.
        QLineEdit* box = nameBox();
        QCompleter* completer = box ? box->completer() : nullptr;
        QAbstractItemModel* completing = completer ? completer->model() : nullptr;
        setProxyModel(m_names);
        if (completing) completer->setModel(completing);
        connect(this, &QFileDialog::directoryEntered, m_names, &ByteNamedFiles::refresh);
        connect(this, &QFileDialog::filterSelected, m_names,
                [this] { m_names->refresh(directory().absolutePath()); });
        for (const char* name : {"listView", "treeView"})
            if (auto* view = findChild<QAbstractItemView*>(QLatin1String(name))) {
                // After the dialog's own: it fills the name box from Qt's rows only.
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                        [this, view] { picked(*view); });
                view->installEventFilter(this);
                view->viewport()->installEventFilter(this);
            }
    }

    void accept() override {
        m_literal.clear();
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QString typed = edit ? edit->text() : QString();
        if (acceptMode() == AcceptOpen && m_names)
            if (auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"))) {
                // A file Qt skips, picked (the box empty or naming it, as the dialog fills it).
                const QModelIndexList rows = view->selectionModel()->selectedRows();
                QString path;
                if (rows.size() == 1 && m_names->added(rows.first(), &path) &&
                    (typed.isEmpty() || typed == rows.first().data().toString())) {
                    choose(path);
                    return;
                }
            }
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
            const QString folder = directory().absolutePath();
            if (auto file = FileNamed(folder, typed)) {
                choose(*file);
                return;
            }
            QFileInfo info(QDir(folder), typed);
            if (!info.exists() && !typed.endsWith(QLatin1Char('/'))) {
                QString path = info.absoluteFilePath();
                if (!defaultSuffix().isEmpty() && !info.fileName().contains(QLatin1Char('.'))) {
                    if (auto file = FileNamed(folder, typed + QLatin1Char('.') + defaultSuffix())) {
                        choose(*file);
                        return;
                    }
                    path = WithSuffix(info);
                }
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

    QLineEdit* nameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    // A file Qt skips, picked: its name in the box, as the dialog does for its own rows.
    void picked(QAbstractItemView& view) {
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        QLineEdit* box = nameBox();
        if (rows.size() != 1 || !m_names->added(rows.first()) || !box || box->hasFocus()) return;
        box->setText(rows.first().data().toString());
    }

    // Opening one (a double click, or Enter on it) chooses it: the dialog's own handling
    // finds no row of Qt's model behind it and would go to the top of the file system.
    bool eventFilter(QObject* watched, QEvent* event) override {
        QAbstractItemView* view = nullptr;
        QModelIndex at;
        if (event->type() == QEvent::MouseButtonDblClick) {
            view = qobject_cast<QAbstractItemView*>(watched->parent());
            if (view) at = view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            view = qobject_cast<QAbstractItemView*>(watched);
            if (view && (key == Qt::Key_Return || key == Qt::Key_Enter)) at = view->currentIndex();
        }
        QString path;
        if (!view || !m_names || !m_names->added(at, &path))
            return QFileDialog::eventFilter(watched, event);
        if (m_names->flags(at) & Qt::ItemIsEnabled) choose(path);
        return true;
    }

    QString m_literal;
    ByteNamedFiles* m_names = nullptr;
};

// GTK, when Qt's platform theme has loaded it: never loaded nor linked here.
class LoadedGtk {
  public:
    LoadedGtk() : m_gtk(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {}
    ~LoadedGtk() {
        if (m_gtk) dlclose(m_gtk);
    }
    LoadedGtk(const LoadedGtk&) = delete;
    LoadedGtk& operator=(const LoadedGtk&) = delete;
    template <class F>
    F* get(const char* name) const {
        return m_gtk ? reinterpret_cast<F*>(dlsym(m_gtk, name)) : nullptr;
    }

  private:
    void* m_gtk;
};

// What GLib's display name adds to a name holding U+FFFD (as Qt's decoding of a name that is
// not UTF-8 does), as a pattern: " (invalid encoding)" in the user's language, each character
// that is not an ASCII letter or digit as "?".
QString InvalidEncodingMark() {
    LoadedGtk gtk;
    QString mark = QStringLiteral(" (invalid encoding)");
    if (auto* translate = gtk.get<const char*(const char*, const char*)>("g_dgettext"))
        mark = QString::fromUtf8(translate("glib20", " (invalid encoding)"));
    for (QChar& c : mark)
        if (c.unicode() > 0x7F || !c.isLetterOrNumber()) c = QLatin1Char('?');
    return mark;
}

// The bytes of the file chosen in GTK's chooser, which Qt's platform theme decodes lossily:
// the chooser is still there (hidden) until the dialog goes. Nothing when there is not exactly
// one chooser, or GTK is not loaded.
std::optional<QByteArray> GtkChosenBytes() {
    struct List {
        void* data;
        List* next;
    };  // GList and GSList begin so
    LoadedGtk gtk;
    auto* toplevels = gtk.get<List*()>("gtk_window_list_toplevels");
    auto* chooserType = gtk.get<unsigned long()>("gtk_file_chooser_get_type");
    auto* isA = gtk.get<int(void*, unsigned long)>("g_type_check_instance_is_a");
    auto* filenames = gtk.get<List*(void*)>("gtk_file_chooser_get_filenames");
    auto* freeList = gtk.get<void(List*)>("g_list_free");
    auto* freeNames = gtk.get<void(List*, void (*)(void*))>("g_slist_free_full");
    auto* freeName = gtk.get<void(void*)>("g_free");
    if (!toplevels || !chooserType || !isA || !filenames || !freeList || !freeNames || !freeName)
        return std::nullopt;
    void* chooser = nullptr;
    int choosers = 0;
    List* windows = toplevels();
    for (List* w = windows; w; w = w->next)
        if (w->data && isA(w->data, chooserType())) {
            chooser = w->data;
            ++choosers;
        }
    freeList(windows);
    if (choosers != 1) return std::nullopt;
    List* names = filenames(chooser);
    std::optional<QByteArray> chosen;
    if (names && !names->next && names->data) chosen = QByteArray(static_cast<char*>(names->data));
    freeNames(names, freeName);
    return chosen;
}

// A native dialog (GTK's) names a filter by the text before its first parenthesis, and shows
// the raw patterns when there is none: "(*.wav) (*.[wW][aA][vV])" would read "*.[wW][aA][vV]".
// The description's own parentheses go, so it reads "*.wav".
// Each pattern is offered again for GLib's display name of a name that is not UTF-8 ("bad??.wav
// (invalid encoding)"), which is what GTK matches it against; its parentheses and spaces as "?"
// (Qt's platform dialogs take no parentheses in a pattern).
QStringList NativeNameFilters(const QStringList& filters) {
    const QString marked = InvalidEncodingMark();
    QStringList out;
    for (const QString& f : filters) {
        const qsizetype patterns = f.lastIndexOf(QStringLiteral(" ("));
        if (patterns < 0 || !f.endsWith(QLatin1Char(')'))) {
            out << f;
            continue;
        }
        QString description = f.left(patterns);
        if (description.startsWith(QLatin1Char('(')) && description.endsWith(QLatin1Char(')')))
            description = description.mid(1, description.size() - 2);
        description.remove(QLatin1Char('('));
        QStringList list =
            f.mid(patterns + 2).chopped(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0, n = list.size(); i < n; ++i)
            if (list[i] != QLatin1String("*")) list << list[i] + marked;
        out << description + QLatin1Char('(') + list.join(QLatin1Char(' ')) + QLatin1Char(')');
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
    if (!native) dialog.listByteNames();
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
    if (!chosen.isEmpty()) return chosen;
    QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    if (native)
        if (auto bytes = GtkChosenBytes(); bytes && QFile::decodeName(*bytes) == files.first())
            return ProgramPath(*bytes);
    return UndoLossyDecoding(QFileInfo(files.first()).absoluteFilePath());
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
