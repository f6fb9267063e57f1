#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

#include <functional>

class QDBusServiceWatcher;
class QTimer;

// Waits for a system tray, for an application started before its panel (at login, autostart often
// runs first). A StatusNotifierItem host shows up as the StatusNotifierWatcher's name on the session
// bus, which is watched, so such a tray is taken the moment it appears; an X11 tray (XEmbed) has no
// such sign and is looked for every `pollInterval`. When none came within `patience`, overdue is
// emitted once and the wait goes on: a panel started later still gets the icon. Main thread only.
class TrayWait : public QObject {
    Q_OBJECT
public:
    struct Options {
        int patience = 30000;
        int pollInterval = 250;
        // Whether a tray the application can use is there now.
        std::function<bool()> isAvailable;
    };

    TrayWait(const QDBusConnection& bus, Options options, QObject* parent = nullptr);
    ~TrayWait() override;

    // Emits available at once (queued) when a tray is there, else starts waiting. Once only.
    void start();
    bool isWaiting() const;

Q_SIGNALS:
    void available();
    void overdue();

private:
    void check();

    QDBusConnection connection;
    Options options;
    QDBusServiceWatcher* watcher = nullptr;
    QTimer* poll;
    QElapsedTimer clock;
    bool told = false;
    bool done = false;
};
