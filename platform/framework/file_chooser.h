// Inside the framework: the file dialog CFileDialog runs. The desktop's own (the portal, GTK or
// KDE, as Qt's platform theme offers) where there is one, Qt's own elsewhere. Window thread.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace framework::detail {

struct FileChooserRequest {
    bool open = true;
    QString defaultSuffix;  // completes a typed name that does not exist as typed
    QString fileName;       // initially selected; empty for none
    bool confirmOverwrite = false;
    QStringList nameFilters;  // "description (patterns)"
    QStringList mimeTypes;    // offered too where the dialog takes MIME types
};

// The chosen path, or nothing when cancelled. Starts in the folder of the last file opened.
std::optional<QString> RunFileChooser(QWidget* owner, const FileChooserRequest& request);

}  // namespace framework::detail
