// The open-file dialog, over Qt's own (not the desktop's native one, so that the filter
// matches in any letter case everywhere).
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "platform/framework/internal.h"

using namespace framework::detail;

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension, LPCWSTR fileName,
                         DWORD flags, LPCWSTR filter, CWnd* parent)
    : m_open(openFileDialog),
      m_defaultExtension(defaultExtension ? defaultExtension : u""),
      m_fileName(fileName ? fileName : u""),
      m_flags(flags),
      m_filter(filter ? filter : u""),
      m_parent(parent) {}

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
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);  // shows "(*.wav)" as given
    dialog.setAcceptMode(m_open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // The caller asks for no "must exist" check, so any name typed in is accepted.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(m_flags & OFN_OVERWRITEPROMPT));
    dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    if (!m_defaultExtension.empty()) dialog.setDefaultSuffix(ToQString(m_defaultExtension));
    QStringList filters = NameFilters(m_filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!m_fileName.empty()) dialog.selectFile(ToQString(m_fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    m_path = FromQString(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
    return IDOK;
}
