// list and unmount: the main window's list of mounted volumes and its unmount commands.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <iostream>

#include "app/shell/unmounting.h"
#include "app/shell/volume_rows.h"
#include "app/volume/volume_places.h"
#include "platform/system/disks.h"
#include "app/settings/app_settings.h"
#include "tools/tessaline-cli/cli_commands.h"
#include "tools/tessaline-cli/volume_watch.h"
#include "tools/tessaline-cli/watch_notes.h"
#include "res/string_table.h"

namespace {


std::string Local(const QString& text) { return text.toLocal8Bit().toStdString(); }

bool ReadRows(CDriverControl& driver, MountedVolumeRows* rows) {
    MountedVolumeList list;
    driver.GetVolumeList(&list);  // an unreadable list is an empty one, as in the main window
    *rows = ArrangeVolumeRows(std::move(list));
    return true;
}

// The row whose access path or source path is what the user named: a folder, a
// container file, a place where the volume's file system is mounted (its drive root),
// or a device's "X:", partition ("/dev/sdb2") or NT device path.
int FindRow(const MountedVolumeRows& rows, const std::string& named) {
    const QString asPath = AbsolutePath(named);
    const QString asGiven = QString::fromLocal8Bit(named.c_str());
    std::u16string partition;
    const QString asPartition =
        DiskNtPathOfBlockDevice(named, &partition) ? QString::fromStdU16String(partition) : asGiven;
    for (int row = 0; row < rows.RowCount(); ++row) {
        const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
        if (entry == nullptr) continue;
        const VolumeRowTexts texts = VolumeRowTextsOf(*entry);
        if (entry->Volume.DeviceBacked != 0) {
            if (texts.accessPath.compare(asGiven, Qt::CaseInsensitive) == 0 ||
                WireText(entry->Volume.BackingPath).compare(asPartition, Qt::CaseInsensitive) == 0) {
                return row;
            }
        } else if (QDir::cleanPath(texts.accessPath) == asPath || QDir::cleanPath(texts.sourcePath) == asPath ||
                   IsVolumeMountedOn(entry->DeviceNumber, asPath)) {
            return row;
        }
    }
    return -1;
}

// The columns the unmount rules add to the list: how long the volume has gone without a
// read or write, when the idle rule of the settings file would unmount it (if the watcher
// runs), and what the watcher noted when it could not unmount it.
class UnmountForecast {
public:
    UnmountForecast() : notes_(ReadWatchNotes(WatchNotesPath())), minute_(AutoUnmountMinute()) {
        settings_.Load(SettingsFilePath(QFileInfo(ProgramPath()).absolutePath()));
    }

    static QStringList Titles() {
        return {QStringLiteral("闲置时间"), QStringLiteral("自动卸载时间"), QStringLiteral("未卸载原因")};
    }

    QStringList TextsOf(CDriverControl& driver, uint16_t device) const {
        VOLUME_ACTIVITY activity{};
        if (!driver.GetVolumeActivity(device, &activity)) {
            return {QStringLiteral("-"), QStringLiteral("-"), QString()};  // a host that cannot tell
        }
        const qint64 idleSeconds = static_cast<qint64>(activity.IdleMilliseconds / 1000);
        const QString idle = QStringLiteral("%1:%2:%3")
                                 .arg(idleSeconds / 3600)
                                 .arg(idleSeconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(idleSeconds % 60, 2, 10, QLatin1Char('0'));
        QString when = QStringLiteral("从不");
        if (const int minutes = settings_.GetAutoUnmountMinutes(); minutes > 0) {
            const qint64 limitMs = static_cast<qint64>(minute_.count()) * minutes;
            const qint64 leftMs = std::max<qint64>(0, limitMs - static_cast<qint64>(activity.IdleMilliseconds));
            when = QDateTime::currentDateTime().addMSecs(leftMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        QString why;
        if (const WatchNote* note =
                FindWatchNote(notes_, device, MountStartOf(activity, BootClockMilliseconds()))) {
            why = RuleText(note->rule) + QStringLiteral(",") +
                  (note->holders.empty() ? QStringLiteral("正在使用")
                                         : QStringLiteral("正在使用:") + QString::fromLocal8Bit(note->holders.c_str()));
        }
        return {idle, when, why};
    }

private:
    static QString RuleText(const std::string& rule) {
        if (rule == "sleep") return QStringLiteral("睡眠前未卸载");
        if (rule == "logout") return QStringLiteral("用户注销后未卸载");
        return QStringLiteral("闲置后未卸载");
    }

    CAppSettings settings_;
    std::vector<WatchNote> notes_;
    std::chrono::milliseconds minute_;
};

}  // namespace

int RunList(const CliOptions&) {
    TerminalUser user(false);
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;
    MountedVolumeRows rows;
    ReadRows(driver, &rows);
    const UnmountForecast forecast;
    std::cout << Local((VolumeColumnTitles() << MountPointTitle() << UnmountForecast::Titles())
                           .join(QLatin1Char('\t')))
              << '\n';
    for (int row = 0; row < rows.RowCount(); ++row) {
        const MOUNTED_VOLUME* entry = rows.EntryOfRow(row);
        if (entry == nullptr) continue;
        const VolumeRowTexts texts = VolumeRowTextsOf(*entry);
        std::cout << Local((QStringList{texts.accessPath, texts.sourcePath, texts.freeSpace.trimmed(),
                                        texts.totalSpace.trimmed(), texts.readOnly, texts.mountPoint} +
                            forecast.TextsOf(driver, entry->DeviceNumber))
                               .join(QLatin1Char('\t')))
                  << '\n';
    }
    return kExitOk;
}

int RunUnmount(const CliOptions& options) {
    TerminalUser user(IsInteractive());
    CDriverControl driver;
    if (!OpenDriver(&driver, user)) return kExitFailed;
    MountedVolumeRows rows;
    ReadRows(driver, &rows);
    // Each row as UnmountAll takes them, with the place a busy answer names the
    // programs of.
    const auto unmountRow = [&](int row) {
        if (const MOUNTED_VOLUME* entry = rows.EntryOfRow(row)) {
            user.SetBusyPlace(VolumePlaceOf(*entry));
        }
        return UnmountEntry(rows, row, driver, user);
    };
    if (options.all) {
        int unmounted = 0;
        for (int row = 0; row < rows.RowCount(); ++row) {
            unmounted += unmountRow(row) ? 1 : 0;
        }
        return unmounted == rows.RowCount() ? kExitOk : kExitFailed;
    }
    const int row = FindRow(rows, options.operands[0]);
    if (row < 0) {
        user.ShowMessage(kStringSelectVolume);
        return kExitFailed;
    }
    return unmountRow(row) ? kExitOk : kExitFailed;
}
