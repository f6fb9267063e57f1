#include "menu/TrayMenu.h"

#include "download/DownloadManager.h"
#include "menustate/LocalState.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

namespace {

constexpr int progressInterval = 500;

}   // namespace

TrayMenu::TrayMenu(const LocalState& localState, const DownloadManager& downloadManager, QObject* parent)
    : QObject(parent), state(localState), downloads(downloadManager), qmenu(std::make_unique<QMenu>()),
      progressPause(new QTimer(this))
{
    qmenu->setObjectName(QStringLiteral("trayMenu"));
    progressPause->setSingleShot(true);
    progressPause->setInterval(progressInterval);
    connect(progressPause, &QTimer::timeout, this, &TrayMenu::refresh);
    connect(&state, &LocalState::entriesChanged, this, &TrayMenu::refresh);
    connect(&state, &LocalState::sortModeChanged, this, &TrayMenu::refresh);
    // Progress comes with every chunk: the menu follows it at most twice a second, other changes at once.
    connect(&downloads, &DownloadManager::stateChanged, this, [this](const QString&, const DownloadState& changed) {
        if (changed.isDownloading()) {
            if (!progressPause->isActive())
                progressPause->start();
            return;
        }
        refresh();
    });
    rebuild();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::refresh()
{
    if (trayMenuEntries(state, downloads.states()) != shown)
        rebuild();
}

void TrayMenu::rebuild()
{
    shown = trayMenuEntries(state, downloads.states());
    qmenu->clear();
    submenus.clear();

    connect(qmenu->addAction(QStringLiteral("Search and Sort Models…")), &QAction::triggered, this,
            [this] { Q_EMIT panelRequested(Tab::local); });
    connect(qmenu->addAction(QStringLiteral("Explore the Hub…")), &QAction::triggered, this,
            [this] { Q_EMIT panelRequested(Tab::explore); });

    bool firstDownload = true;
    for (const TrayMenuEntry& entry : std::as_const(shown)) {
        switch (entry.kind) {
        case TrayMenuEntry::Kind::section:
            qmenu->addSeparator();
            qmenu->addAction(entry.text)->setEnabled(false);
            break;
        case TrayMenuEntry::Kind::noModels:
            qmenu->addAction(entry.text)->setEnabled(false);
            break;
        case TrayMenuEntry::Kind::model:
            addModel(entry);
            break;
        case TrayMenuEntry::Kind::download: {
            if (firstDownload)
                qmenu->addSeparator();
            firstDownload = false;
            const QString repoID = entry.repoID;
            connect(qmenu->addAction(entry.text), &QAction::triggered, this,
                    [this, repoID] { Q_EMIT downloadRequested(repoID); });
            break;
        }
        case TrayMenuEntry::Kind::total:
            qmenu->addSeparator();
            qmenu->addAction(entry.text)->setEnabled(false);
            break;
        }
    }
    qmenu->addSeparator();
    QAction* quit = qmenu->addAction(QStringLiteral("Quit Larkspan"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &TrayMenu::quitRequested);
    Q_EMIT rebuilt();
}

void TrayMenu::addModel(const TrayMenuEntry& entry)
{
    auto submenu = std::make_unique<QMenu>(entry.text);
    const QString key = entry.key;
    connect(submenu->addAction(QStringLiteral("Copy Key “") + key + QStringLiteral("”")), &QAction::triggered, this,
            [key] { copyPlainText(key); });
    const QString folder = entry.model->fullPath();
    QAction* open = submenu->addAction(QStringLiteral("Open Folder"));
    open->setEnabled(!folder.isEmpty());
    connect(open, &QAction::triggered, this, [folder] { openFolder(folder); });
    const bool ollama = entry.source == Source::ollama;
    const ParsedModel model = *entry.model;
    const qint64 bytes = entry.bytes;
    connect(submenu->addAction(ollama ? QStringLiteral("Remove…") : QStringLiteral("Move to Trash…")),
            &QAction::triggered, this, [this, model, bytes] { Q_EMIT removeRequested(model, bytes); });
    qmenu->addMenu(submenu.get());
    submenus.push_back(std::move(submenu));
}
