#pragma once
// The program's settings: the value rules of each key, the start-up reading, the save of the
// settings page, the exit writing, and the proxy address handed to the download engine.

#include "hls/M3u8Helpers.h"

#include <QString>
#include <QStringList>

#include <functional>

class IniFile;

// Program-wide values read at start-up and replaced by a save.
extern bool SoundTips;
extern bool BalloonHint;
extern unsigned LimitTasks;
extern bool NoM3uPreName;

inline constexpr int SettingsPageCount = 4;
inline constexpr int DefaultPageIndex = 2;

// What the settings page and the window history show, as read from or written to the file.
struct SettingsValues {
    int pageIndex = DefaultPageIndex;
    bool soundTips = true;
    bool balloonHint = true;
    unsigned limitTasks = 1;
    // Segments each download fetches at once ("SegmentJobs"), 1 to 32.
    int segmentJobs = DefaultSegmentConcurrency;
    bool noM3uPreName = false;
    // Which variant of a master playlist is downloaded; [Options] Variant=first|highest|lowest.
    VariantChoice variant = VariantChoice::First;
    // A live playlist is recorded until it ends ([Options] RecordLive), else downloaded as listed.
    bool recordLive = true;
    QString version;
    QString m3u8Url;
    QString m3u8Out;
    bool useProxy = false;
    // Item index of the proxy type list; -1 when nothing is selected.
    int proxyType = 0;
    QString proxyHost;
    QString proxyPort;
    QString proxyUser;
    QString proxyPwd;
};

// The items of the proxy type list, index 0 to 2.
QStringList ProxyTypeItems();
// The list's text for an item index: empty outside 0 to 2.
QString ProxyTypeText(int index);
// The items of the variant list, in the order of VariantChoice.
QStringList VariantItems();
// The items of the task-limit list, "1" to "5".
QStringList LimitTaskItems();

// Value rules applied to raw numbers.
int PageIndexFromNumber(int number);
unsigned LimitTasksFromNumber(int number);
int ProxyTypeFromNumber(int number);

// Every key, with the defaults for a missing file or key and the rules above. Sets nothing.
SettingsValues ReadSettings(const IniFile &ini);
// Puts the values read at start-up into force: the four program-wide values and the engine's
// ProxyEnabled, ProxyString, VariantPreference and whether live playlists are recorded.
void ApplySettings(const SettingsValues &values);

// The save button: writes and applies the page's values in the order the page promises.
// `fillNewSlots` runs between the task options and the proxy options, so a raised task limit
// is used before the proxy changes; it may be empty. The values are applied even when a write
// fails; false then.
bool SaveSettings(IniFile &ini, const SettingsValues &page,
                  const std::function<void()> &fillNewSlots);

// Written when the window is destroyed: the version that last ran, the two history fields and
// the selected page.
void WriteExitSettings(IniFile &ini, const QString &version, const QString &m3u8Url,
                       const QString &m3u8Out, int pageIndex);

// "type://user:password@host:port", or without credentials unless both user and password are
// given; empty when type, host or port is empty after trimming. User and password are
// percent-encoded (a plain name stays as it is).
QString BuildProxyString(const QString &proxyType, const QString &host, const QString &port,
                         const QString &user, const QString &password);
