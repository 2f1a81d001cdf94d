// The open-file dialog: the desktop's own where it has one, Qt's own elsewhere (file_chooser.cpp).
// The filter's patterns match in any letter case in either.
#include <QFileInfo>
#include <QMimeDatabase>

#include "platform/framework/file_chooser.h"
#include "platform/framework/internal.h"

using namespace framework::detail;

namespace framework::detail {

// "description|pattern|...||" as Qt name filters: "description (pattern)".
QStringList NameFilters(const std::u16string& filter) {
    QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
        // Every letter of a pattern matches in either case ("*.wav" also offers "B.WAV").
        QString patterns;
        for (QChar c : parts[i + 1]) {
            if (c == QLatin1Char(';'))
                patterns += QLatin1Char(' ');
            else if (c.isLetter() && c.toLower() != c.toUpper())
                patterns += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
            else
                patterns += c;
        }
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

// The MIME types of the filter's "*.ext" patterns, for the dialogs that filter by type.
QStringList MimeTypesOf(const std::u16string& filter) {
    QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList out;
    QMimeDatabase mimes;
    for (int i = 1; i < parts.size(); i += 2)
        for (const QString& pattern : parts[i].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!pattern.startsWith(QLatin1String("*.")) || pattern.size() < 3) continue;
            for (const QMimeType& m : mimes.mimeTypesForFileName(QLatin1Char('f') + pattern.mid(1)))
                if (!out.contains(m.name())) out << m.name();
        }
    return out;
}

}  // namespace framework::detail

INT_PTR CFileDialog::DoModal() {
    EnsureApplication();
    std::optional<std::u16string> answer;
    if (auto* automation = framework::CurrentAutomation();
        automation && automation->AnswerFileDialog(answer)) {
        if (!answer) return IDCANCEL;
        m_path = FromQString(QFileInfo(ToQString(*answer)).absoluteFilePath());
        return IDOK;
    }

    QWidget* owner = nullptr;
    if (m_parent)
        if (auto w = Find(m_parent->m_hWnd)) owner = w->widget;
    // No parent given: the main window owns it, so a window manager keeps it over the window.
    if (!owner)
        if (CWinApp* app = AfxGetApp())
            if (auto w = FindByObject(app->m_pMainWnd)) owner = w->widget;
    FileChooserRequest request;
    request.open = m_open;
    request.defaultSuffix = ToQString(m_defaultExtension);
    request.fileName = ToQString(m_fileName);
    request.confirmOverwrite = m_flags & OFN_OVERWRITEPROMPT;
    request.nameFilters = NameFilters(m_filter);
    request.mimeTypes = MimeTypesOf(m_filter);
    std::optional<QString> chosen = RunFileChooser(owner, request);
    if (!chosen) return IDCANCEL;
    m_path = FromQString(*chosen);
    return IDOK;
}
