/*
 * Keeps three conversion settings in globals and copies them to and from an ini file in the
 * program folder. Load before saving, because a save writes whatever the globals hold at that
 * moment.
 */
#include "app/MSetting.h"

#include "app/MCommonFun.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>

namespace trx {

int32_t MaxProcesses = 0;
uint8_t RunPriority = 0;
QString OutputFolder;

namespace {
const std::string kSection = "general";
std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
} // namespace

QString SettingsFileName() {
    return GetAppFolder() + QStringLiteral("Setting.ini");
}

void LoadSettings() {
    const QString path = SettingsFileName();
    // Without a file the globals keep their present values; the defaults below apply only to keys
    // missing from an existing file.
    if (!QFileInfo::exists(path))
        return;
    TIniFile ini(Native(path));
    MaxProcesses = ini.ReadInteger(kSection, "processes", 3);
    // Only the low byte is kept, so a stored 258 is read as 2.
    RunPriority = static_cast<uint8_t>(ini.ReadInteger(kSection, "priority", 0) & 0xFF);
    OutputFolder = QString::fromUtf8(ini.ReadString(kSection, "outputfolder", ""));
    if (!OutputFolder.endsWith('/'))
        OutputFolder += '/';
}

void SaveSettings() {
    TIniFile ini(Native(SettingsFileName()));
    ini.WriteInteger(kSection, "processes", MaxProcesses);
    ini.WriteInteger(kSection, "priority", RunPriority);
    ini.WriteString(kSection, "outputfolder", OutputFolder.toStdString());
}

} // namespace trx
