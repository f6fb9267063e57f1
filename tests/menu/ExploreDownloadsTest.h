#pragma once

// What the tests of downloads from the Explore tab start from: a hub on the loopback interface that
// HF_ENDPOINT names, a download manager, a catalogue and the controller that shows them.

#include "MenuTestSupport.h"
#include "support/TestHttpServer.h"

#include "download/DownloadJournal.h"

#include <QDir>
#include <QTest>

#include <memory>

class ExploreDownloadsTest : public QObject {
protected:
    // From initTestCase: the hub listens, and HF_ENDPOINT names it.
    bool startHub()
    {
        if (!hub.listen())
            return false;
        qputenv("HF_ENDPOINT", hub.url(QStringLiteral("/")).toString().toUtf8());
        return true;
    }

    // From cleanup: the menu closed, the controller and the manager gone, no state file left.
    void closeAll()
    {
        if (controller)
            menutest::closeMenu(controller->menu());
        controller.reset();
        downloads.reset();
        QDir(downloadStateFolder()).removeRecursively();
        hub.clearLog();
    }

    // Opens the menu on the Explore tab with the hub listing `ids`, once their rows are shown. The
    // manager restores what an earlier run left first, as the application's does.
    MenuPanel* openExplore(const QStringList& ids)
    {
        hub.route("/api/models", [ids](const TestRequest&) { return TestResponse::json(menutest::summaries(ids)); });
        downloads = std::make_unique<DownloadManager>();
        downloads->restoreUnfinished();
        controller = std::make_unique<MenuController>(*downloads, catalogue);
        controller->tabSelected(Tab::explore);
        MenuPanel* menu = controller->menu();
        if (menutest::openMenu(menu, catalogue))
            (void)QTest::qWaitFor([&] { return menutest::viewsIn<ExploreRowView>(menu).size() == ids.size(); }, 5000);
        return menu;
    }

    TestHttpServer hub;
    std::unique_ptr<DownloadManager> downloads;
    Catalogue catalogue;
    std::unique_ptr<MenuController> controller;
};
