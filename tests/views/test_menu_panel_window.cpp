#include "catalogue/ParsedModel.h"
#include "views/CommandRowView.h"
#include "views/MenuPanel.h"
#include "views/ModelMenuItemView.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <memory>

// The panel where the compositor places windows: an ordinary window of a fixed size that fits the
// work area, its rows and command rows in sight, closed by Escape.
class TestMenuPanelWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aWindowThatFitsTheWorkAreaAndClosesWithEscape_data()
    {
        QTest::addColumn<int>("models");
        QTest::newRow("a few models") << 3;
        QTest::newRow("more than the screen holds") << 300;
    }

    void aWindowThatFitsTheWorkAreaAndClosesWithEscape()
    {
        QFETCH(int, models);
        constexpr int width = 400;
        MenuPanel panel(MenuPanel::Presentation::window);
        panel.setFrameViews(new TabSwitcherView(Tab::local, width), new SearchFieldView(width), width);
        auto* stack = new RowStack(width);
        QList<QWidget*> rows;
        for (int i = 0; i < models; ++i) {
            const ParsedModel model(QStringLiteral("acme"), QStringLiteral("Model-%1-7B").arg(i), QString(),
                                    Source::lmStudio);
            rows.append(new ModelMenuItemView(model, 1000, false, width, 60));
        }
        stack->appendRows(rows);
        panel.setContent(stack);
        panel.popup(QRect(), QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        QCOMPARE(panel.windowType(), Qt::Window);
        QCOMPARE(panel.windowTitle(), QStringLiteral("Larkspan"));
        // A fixed size, which tiling compositors float; inside the work area with room for a title bar.
        QCOMPARE(panel.minimumSize(), panel.maximumSize());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(panel.height() <= available.height() - 40,
                 qPrintable(QStringLiteral("%1 of %2").arg(panel.height()).arg(available.height())));
        QVERIFY(panel.width() <= available.width());
        // The quit row is inside the window, whatever the number of rows.
        const QRect quit(panel.quitRow()->mapTo(&panel, QPoint(0, 0)), panel.quitRow()->size());
        QVERIFY(panel.rect().contains(quit));
        QVERIFY(panel.quitRow()->isVisible());

        QTest::keyClick(panel.searchField()->searchField(), Qt::Key_Escape);
        QTRY_VERIFY(!panel.isVisible());
    }
};

QTEST_MAIN(TestMenuPanelWindow)
#include "test_menu_panel_window.moc"
