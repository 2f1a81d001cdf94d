// The folder of the last file opened, so the next file dialog starts there, in this run and the
// next: $XDG_CONFIG_HOME/brevitone/brevitone.ini (~/.config when unset).
#include <QFileInfo>
#include <QSettings>

#include "platform/framework/desktop.h"

namespace framework::desktop {

namespace {

constexpr char kKey[] = "files/lastFolder";

QSettings Settings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("brevitone"),
                     QStringLiteral("brevitone"));
}

}  // namespace

QString RememberedFolder() {
    QString folder = Settings().value(QLatin1String(kKey)).toString();
    // A folder since removed: the dialog's own default instead.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void RememberFolderOf(const QString& filePath) {
    QString folder = QFileInfo(filePath).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
    QSettings settings = Settings();
    if (settings.value(QLatin1String(kKey)).toString() == folder) return;
    settings.setValue(QLatin1String(kKey), folder);
}

}  // namespace framework::desktop
