#include "platform/HoverableMenuRow.h"

#include <QPointer>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// A row whose widget is a plain QWidget; it records how often its hover look was dropped.
class FakeRow : public QWidget, public HoverableMenuRow {
public:
    bool hovered = false;
    int clears = 0;

    void enter() { showHover(); }
    void showHover() override
    {
        hovered = true;
        claimHover(this);
    }
    void leave()
    {
        hovered = false;
        releaseHover(this);
    }
    void clearHover() override
    {
        ++clears;
        hovered = false;
    }
    QWidget* hoverWidget() override { return this; }
};

}   // namespace

class TestHoverableMenuRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Leave the process-wide slot empty for the next case.
        QCOMPARE(currentHoveredRow(), nullptr);
    }

    void enteringAnotherRowClearsThePrevious()
    {
        FakeRow a;
        FakeRow b;
        a.enter();
        QCOMPARE(currentHoveredRow(), &a);
        b.enter();   // no exit for a
        QVERIFY(!a.hovered);
        QCOMPARE(a.clears, 1);
        QVERIFY(b.hovered);
        QCOMPARE(b.clears, 0);
        QCOMPARE(currentHoveredRow(), &b);
        b.leave();
    }

    void claimingTwiceDoesNotClearItself()
    {
        FakeRow a;
        a.enter();
        a.enter();
        QVERIFY(a.hovered);
        QCOMPARE(a.clears, 0);
        QCOMPARE(currentHoveredRow(), &a);
        a.leave();
    }

    void releaseEmptiesOnlyItsOwnSlot()
    {
        FakeRow a;
        FakeRow b;
        a.enter();
        b.enter();
        a.leave();   // a late exit of the old row leaves b alone
        QCOMPARE(currentHoveredRow(), &b);
        b.leave();
        QCOMPARE(currentHoveredRow(), nullptr);
        b.leave();   // exit may arrive twice
        QCOMPARE(currentHoveredRow(), nullptr);
    }

    void destroyedRowEmptiesTheSlot()
    {
        auto a = std::make_unique<FakeRow>();
        a->enter();
        a.reset();   // the menu was rebuilt
        QCOMPARE(currentHoveredRow(), nullptr);
        FakeRow b;
        b.enter();
        QCOMPARE(b.clears, 0);
        QCOMPARE(currentHoveredRow(), &b);
        b.leave();
    }

    void rowWhoseWidgetDiesFirstEmptiesTheSlot()
    {
        // A row object that only refers to a widget owned elsewhere.
        struct DetachedRow : HoverableMenuRow {
            QPointer<QWidget> widget;
            int clears = 0;
            void showHover() override { claimHover(this); }
            void clearHover() override { ++clears; }
            QWidget* hoverWidget() override { return widget; }
        };
        DetachedRow row;
        auto* widget = new QWidget;
        row.widget = widget;
        row.showHover();
        QCOMPARE(currentHoveredRow(), &row);
        delete widget;
        QCOMPARE(currentHoveredRow(), nullptr);
        FakeRow other;
        other.enter();
        QCOMPARE(row.clears, 0);
        other.leave();
    }
};

QTEST_MAIN(TestHoverableMenuRow)
#include "test_hoverable_menu_row.moc"
