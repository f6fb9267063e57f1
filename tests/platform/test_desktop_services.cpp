#include "platform/Alerts.h"
#include "platform/Animation.h"
#include "platform/Autostart.h"
#include "platform/Clipboard.h"
#include "platform/Colors.h"
#include "platform/DelayedStep.h"
#include "platform/Preferences.h"
#include "platform/Workspace.h"

#include "support/ShownAlerts.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

// Stands in for the desktop's file browser: records the local paths of the URLs it is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Holds one entry per call, so its length shows how many URLs were opened as well as which. A
    // URL that is not a local file would appear as an empty string, because toLocalFile gives
    // nothing for other schemes.
    QStringList paths;

public Q_SLOTS:
    // Has to stay a slot with this name and a single QUrl parameter: QDesktopServices finds the
    // handler by name through the meta-object, so a mismatch shows up at run time and not when
    // compiling.
    void open(const QUrl& url) { paths << url.toLocalFile(); }
};

using namespace alerts;

class TestDesktopServices : public QObject {
    Q_OBJECT

public:
    explicit TestDesktopServices(QString configFolder) : configHome(std::move(configFolder)) {}

private:
    // Kept as a string because the autostart case changes and then unsets XDG_CONFIG_HOME; the
    // environment cannot be relied on to name main's folder afterwards.
    QString configHome;

private Q_SLOTS:
    void preferencesRoundTrip()
    {
        // Relies on the fresh configuration folder made by main: a key left from an earlier run
        // would make the first check fail. The steps then cover unset, true, false and true again,
        // so both directions of a change are seen.
        const QString key = QStringLiteral("larkspan.hasSeenWelcomePopover");
        QVERIFY(!preferenceBool(key));   // never written
        setPreferenceBool(key, true);
        QVERIFY(preferenceBool(key));
        // A key that was not written still reads false after its neighbour became true, which
        // shows that the value is stored under its own key.
        QVERIFY(!preferenceBool(QStringLiteral("larkspan.other")));
        setPreferenceBool(key, false);
        QVERIFY(!preferenceBool(key));
        setPreferenceBool(key, true);
        // Stored in the user's configuration folder, where the next run finds it.
        const QString file = configHome + QStringLiteral("/larkspan/larkspan.conf");
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    }

    void autostartEntryQuotesTheProgram_data()
    {
        // The expected strings are C++ literals, so half of their backslashes belong to this
        // source. For the quote row the real text has two backslashes before each of the quote,
        // the dollar and the backtick.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/home/u/.local/bin/larkspan"
                               << "\"/home/u/.local/bin/larkspan\"";
        QTest::newRow("space") << "/home/u/my apps/larkspan"
                               << "\"/home/u/my apps/larkspan\"";
        // Each reserved character is escaped inside the quotes, and the backslash once more for the
        // key's own escapes; a percent sign would otherwise start a field code.
        QTest::newRow("quote, dollar, backtick") << "/opt/a\"b$c`d/larkspan"
                                                 << "\"/opt/a\\\\\"b\\\\$c\\\\`d/larkspan\"";
        // One backslash becomes four. Read back, the key's own escapes turn four into two, and the
        // quoting rules of Exec turn two into the single one in the path.
        QTest::newRow("backslash") << "/opt/a\\b/larkspan"
                                   << "\"/opt/a\\\\\\\\b/larkspan\"";
        QTest::newRow("percent") << "/opt/100%/larkspan"
                                 << "\"/opt/100%%/larkspan\"";
    }
    void autostartEntryQuotesTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execValue(program), exec);
    }

    void autostartEntryComesAndGoes()
    {
        // Uses its own folder and not main's, so the entry is known to be absent at the start. The
        // variable must be set before the first Autostart call below, as the expected path is
        // built from it.
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const QString path = config.filePath(QStringLiteral("autostart/larkspan.desktop"));
        QCOMPARE(Autostart::entryPath(), path);
        QVERIFY(!Autostart::isEnabled());
        // An empty optional means success; a failure would carry a value and make the comparison
        // fail.
        QCOMPARE(Autostart::setEnabled(true), std::nullopt);
        QVERIFY(Autostart::isEnabled());
        QFile entry(path);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The group header has to come first, since keys in a desktop entry belong to the group
        // above them.
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // The newline in front of Exec ties the match to the start of a line, so a longer key that
        // merely ends in those letters would not satisfy it. The one at the end rules out trailing
        // arguments.
        QVERIFY(text.contains(QStringLiteral("\nExec=") +
                              Autostart::execValue(QCoreApplication::applicationFilePath()) + QStringLiteral("\n")));
        QCOMPARE(Autostart::setEnabled(false), std::nullopt);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(Autostart::setEnabled(false), std::nullopt);   // already off: nothing to do
        // A relative XDG_CONFIG_HOME is ignored, as the base directory rules say.
        qputenv("XDG_CONFIG_HOME", "relative/config");
        // The expected path is the default, .config in the home folder, and nothing is written
        // there: this step asks for the path without enabling anything.
        QCOMPARE(Autostart::entryPath(), QDir::homePath() + QStringLiteral("/.config/autostart/larkspan.desktop"));
        // Leaves the variable unset for the cases that follow. A new case that needs main's folder
        // has to run before this one or set the variable again.
        qunsetenv("XDG_CONFIG_HOME");
    }

    void alertAnswersLaterAndOnce()
    {
        QObject context;
        QList<int> answers;
        showAlert(AlertSpec{AlertSpec::Style::warning,
                            QStringLiteral("Move “Corvid” to the Trash?"),
                            QStringLiteral("Details"),
                            {QStringLiteral("Move to Trash"), QStringLiteral("Cancel")}},
                  &context, [&](int index) { answers << index; });
        QMessageBox* box = openAlert();   // shown at once, without blocking
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Move “Corvid” to the Trash?"));
        const QList<QPushButton*> buttons = buttonsLeftToRight(box);
        QCOMPARE(buttonTitles(buttons), (QStringList{"Move to Trash", "Cancel"}));
        // Button 1 is Cancel, so the expected answer is 1: the callback receives the position in
        // the list of titles passed to showAlert.
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        // A second click, on the box still on its way out, is not a second answer.
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        // Has to come before anything that runs the event loop, or an answer delivered later could
        // not be told from one delivered inside the click.
        QVERIFY(answers.isEmpty());   // asynchronous, never inside the click
        QTRY_COMPARE(answers, QList<int>{1});
        // Gives a second answer, had the extra click queued one, the chance to arrive. Without
        // this pass the last comparison would just repeat the one before it.
        QCoreApplication::processEvents();
        QCOMPARE(answers, QList<int>{1});
    }

    void alertDropsAnswerForDeadContext()
    {
        auto context = std::make_unique<QObject>();
        bool called = false;
        showAlert(AlertSpec{AlertSpec::Style::critical, QStringLiteral("Failed"), QString(), {QStringLiteral("OK")}},
                  context.get(), [&](int) { called = true; });
        QMessageBox* box = openAlert();
        QVERIFY(box);
        // The click happens while the context is alive, so an answer is already on its way when
        // the context goes. That is a different moment from realAlertClosesWithItsContext, where
        // no button was pressed.
        QTest::mouseClick(buttonsLeftToRight(box).first(), Qt::LeftButton);
        context.reset();   // gone before the queued answer is delivered
        // Two passes, so that an event posted while the first one runs is handled as well before
        // the flag is checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void realAlertShowsButtonsInOrder_data()
    {
        // The style travels through the table as an int and is cast back in the test, which spares
        // the enum a registration as a meta-type.
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("clicked");
        QTest::newRow("warning, second button")
            << int(AlertSpec::Style::warning) << QStringList{"Move to Trash", "Cancel"} << 1;
        QTest::newRow("warning, default button")
            << int(AlertSpec::Style::warning) << QStringList{"Move to Trash", "Cancel"} << 0;
        QTest::newRow("critical, one button") << int(AlertSpec::Style::critical) << QStringList{"OK"} << 0;
    }

    void realAlertShowsButtonsInOrder()
    {
        QFETCH(int, style);
        QFETCH(QStringList, buttons);
        QFETCH(int, clicked);
        QObject context;
        QList<int> answers;
        const AlertSpec alert{AlertSpec::Style(style), QStringLiteral("Message"), QStringLiteral("Informative"),
                              buttons};
        showAlert(alert, &context, [&](int index) { answers << index; });
        QMessageBox* box = nullptr;
        // Fetches the box again on each attempt, so the pointer used below is the one from the
        // attempt that succeeded.
        QTRY_VERIFY((box = openAlert()) != nullptr);
        QCOMPARE(box->text(), QStringLiteral("Message"));
        QCOMPARE(box->informativeText(), QStringLiteral("Informative"));
        QCOMPARE(box->icon(),
                 AlertSpec::Style(style) == AlertSpec::Style::critical ? QMessageBox::Critical : QMessageBox::Warning);
        // Buttons left to right in the order given; the first is the default.
        const QList<QPushButton*> shown = buttonsLeftToRight(box);
        QCOMPARE(buttonTitles(shown), buttons);
        // With the first button as default, Return gives index 0, while Escape gives Cancel, as
        // realAlertEscapeChoosesCancel checks.
        QCOMPARE(box->defaultButton(), shown.first());
        // Wide enough for a model's path, not the width of a short sentence.
        QTRY_VERIFY2(box->width() >= 480, qPrintable(QString::number(box->width())));

        // The box is destroyed after it is answered, so the plain pointer must not be used after
        // the click. The guarded one turns null at that moment, which is what the last check waits
        // for.
        const QPointer<QMessageBox> guard(box);
        QTest::mouseClick(shown[clicked], Qt::LeftButton);
        QTRY_COMPARE(answers, QList<int>{clicked});
        QTRY_VERIFY(guard.isNull());   // closed and released
    }

    void realAlertWrapsAPathOnlyAfterASlash_data()
    {
        QTest::addColumn<QString>("path");
        // These paths are full of hyphens, spaces and digits next to slashes, places where
        // ordinary line breaking may split the text in the middle of a name or in front of a
        // slash.
        QTest::newRow("hub folder, hyphenated names")
            << "/home/wren/.cache/huggingface/hub/models--acme--Corvid-3B-Instruct-GGUF/snapshots/"
               "0123456789abcdef";
        QTest::newRow("LM Studio folder, spaces in a name")
            << "/home/wren/.lmstudio/models/my models/Corvid-3B-Instruct-GGUF/corvid 3b instruct Q4_K_M.gguf";
        QTest::newRow("numbers after slashes") << "/srv/llm/2024-05-01/8x7B/Mixtral-8x7B-Instruct-v0.1/"
                                                  "mixtral-8x7b-instruct-v0.1.Q4_K_M-00001-of-00004.gguf";
    }

    void realAlertWrapsAPathOnlyAfterASlash()
    {
        QFETCH(QString, path);
        // The two newlines make three paragraphs: the sentence, an empty one and the path. The
        // section call further down skips the first two fields and keeps the path.
        const QString informative = QStringLiteral("2.1 GB will be moved to the Trash.\n\n") + path;
        QObject context;
        QList<int> answers;
        showAlert(AlertSpec{AlertSpec::Style::warning,
                            QStringLiteral("Delete “Corvid 3B Instruct”?"),
                            informative,
                            {QStringLiteral("Move to Trash"), QStringLiteral("Cancel")}},
                  &context, [&](int index) { answers << index; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openAlert()) != nullptr);
        // Width and height are measured below, and they mean something only after the window is on
        // screen and its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        // This is the object name Qt itself gives to the informative label. QMessageBox offers no
        // accessor for that label, so the lookup by name is the way in, and the null check catches
        // a change of name.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label && label->isVisible());

        // Only invisible marks were added to what is shown.
        const QString shown = label->text();
        // U+200B is a zero-width space, which permits a line break, and U+2060 is a word joiner,
        // which forbids one. With both taken out, the text must equal the input exactly.
        QString withoutMarks = shown;
        withoutMarks.remove(QChar(0x200B)).remove(QChar(0x2060));
        QCOMPARE(withoutMarks, informative);

        // Lay the path's paragraph out as the label does, at the label's width.
        const QString shownPath = shown.section(QLatin1Char('\n'), 2);
        QTextLayout layout(shownPath, label->font());
        QTextOption option;
        // WordWrap breaks at permitted places alone. A wrap mode that may break anywhere would
        // split names here even where the marks are right.
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        const int width = label->contentsRect().width();
        // Guards the line count below: in a very narrow label a path would need more than two
        // lines whatever the marks say.
        QVERIFY2(width > 300, qPrintable(QString::number(width)));
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the line's start and length are read, because it
            // decides how much text the line takes. The loop ends when createLine finds no text
            // left and returns an invalid line.
            line.setLineWidth(width);
            lines << shownPath.mid(line.textStart(), line.textLength()).remove(QChar(0x200B)).remove(QChar(0x2060));
        }
        layout.endLayout();
        const QString report = lines.join(QStringLiteral(" | "));
        // Every line but the last ends after a "/": no name is cut, and a path of this length at the
        // alert's width takes at most two lines.
        QVERIFY2(lines.size() == 2, qPrintable(report));
        QVERIFY2(lines.first().endsWith(QLatin1Char('/')), qPrintable(report));
        // Joined without a separator, the lines give back the path, so wrapping neither dropped
        // nor added a character.
        QCOMPARE(lines.join(QString()), path);
        // The label is tall enough for the text and the two lines of the path: nothing is cut off.
        const int textLines = 2 + int(lines.size());   // the sentence, an empty line, the path
        QVERIFY2(label->height() >= textLines * label->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(label->height())));

        // Where the style lets the user select the text (as KDE's does), a copy gives the text as it
        // was given, without the marks: the path pasted into a terminal is the real one.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Selection positions count the invisible marks too, so the length comes from the shown
        // text. The length of the original would stop short of the end by the number of marks.
        label->setSelection(0, int(shown.size()));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), informative);
        // The sentence contains no slash, so the first one found is where the path begins.
        const qsizetype pathStart = shown.indexOf(QLatin1Char('/'));
        label->setSelection(int(pathStart), int(shown.size() - pathStart));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), path);

        // Closes the alert before the case ends; an open box left behind could be picked up by the
        // next openAlert call.
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(answers, QList<int>{1});
    }

    // A command to type stays on one line whatever the width: the line breaker would otherwise break it
    // after a hyphen of the model's name, which then reads as part of it. Copied, it is the command.
    void realAlertKeepsACommandWhole_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("hyphens and a colon") << "ollama rm hf.co/acme/Corvid-3B-Instruct-GGUF:Q4_K_M";
        QTest::newRow("many short parts") << "ollama rm corvid-8b-it-q4-k-m-v2-x-y-z:latest";
    }
    void realAlertKeepsACommandWhole()
    {
        QFETCH(QString, command);
        const QString informative = QStringLiteral("Start Ollama (ollama serve) and try again, or run “") + command +
                                    QStringLiteral("” in a terminal.");
        QObject context;
        AlertSpec alert{
            AlertSpec::Style::critical, QStringLiteral("Ollama isn't running"), informative, {QStringLiteral("OK")}};
        alert.keptWhole = {command};
        showAlert(alert, &context, [](int) {});
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openAlert()) != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label && label->isVisible());
        const QString shown = label->text();
        // Only invisible marks and no-break spaces stand in what is shown.
        QCOMPARE(QString(shown).remove(QChar(0x2060)).replace(QChar(0x00A0), QLatin1Char(' ')), informative);

        // Laid out as the label lays it out, at every width from the command's own up to the label's.
        const int commandWidth = label->fontMetrics().horizontalAdvance(command) + 2;
        const int labelWidth = label->contentsRect().width();
        QVERIFY(labelWidth > commandWidth);
        for (int width = commandWidth; width <= labelWidth; width += 3) {
            QTextLayout layout(shown, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                lines << shown.mid(line.textStart(), line.textLength())
                             .remove(QChar(0x2060))
                             .replace(QChar(0x00A0), QLatin1Char(' '));
            }
            layout.endLayout();
            const bool onOneLine = std::any_of(lines.cbegin(), lines.cend(),
                                               [&command](const QString& line) { return line.contains(command); });
            QVERIFY2(onOneLine, qPrintable(QString::number(width) + ": " + lines.join(QStringLiteral(" | "))));
        }

        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const qsizetype start = shown.indexOf(QStringLiteral("“")) + 1;
        label->setSelection(int(start), int(shown.indexOf(QStringLiteral("”")) - start));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(openAlert() == nullptr);
    }

    void realAlertEscapeChoosesCancel()
    {
        QObject context;
        QList<int> answers;
        showAlert(AlertSpec{AlertSpec::Style::warning,
                            QStringLiteral("Message"),
                            QString(),
                            {QStringLiteral("Move to Trash"), QStringLiteral("Cancel")}},
                  &context, [&](int index) { answers << index; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openAlert()) != nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_COMPARE(answers, QList<int>{1});
    }

    void realAlertClosesWithItsContext()
    {
        auto context = std::make_unique<QObject>();
        bool called = false;
        showAlert(AlertSpec{AlertSpec::Style::warning, QStringLiteral("Message"), QString(), {QStringLiteral("OK")}},
                  context.get(), [&](int) { called = true; });
        QTRY_VERIFY(openAlert() != nullptr);
        QPointer<QMessageBox> box = openAlert();
        // No button was pressed, so the box has to go because its context went, and the callback
        // must stay silent: there is no choice to report.
        context.reset();
        QTRY_VERIFY(box.isNull());
        QVERIFY(!called);
    }

    void openFolderHandsTheDesktopAFileUrl()
    {
        UrlRecorder opened;
        // The handler is process-wide and refers to a local object. It is removed before the
        // comparison, because a failing QCOMPARE returns at once and would leave it registered.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        openFolder(QStringLiteral("/home/user/.lmstudio/models"));
        openFolder(QString());   // nothing to open
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // Two calls and one recorded path: the empty folder name did not reach the desktop at all.
        QCOMPARE(opened.paths, QStringList{"/home/user/.lmstudio/models"});
    }

    void clipboardHoldsPlainTextOnly()
    {
        // Starts from a clipboard that holds HTML as well as text, so leftover formatting would be
        // noticed. The clipboard takes ownership of the object, which is why nothing deletes it
        // here.
        QMimeData* rich = new QMimeData;
        rich->setHtml(QStringLiteral("<b>old</b>"));
        rich->setText(QStringLiteral("old"));
        QGuiApplication::clipboard()->setMimeData(rich);
        copyPlainText(QStringLiteral("acme/corvid-8b"));
        // Asked for again after the copy, because the clipboard has replaced its earlier data and
        // the old pointer is no longer valid.
        const QMimeData* now = QGuiApplication::clipboard()->mimeData();
        QVERIFY(now);
        QCOMPARE(now->text(), QStringLiteral("acme/corvid-8b"));
        QVERIFY(!now->hasHtml());
    }

    void delayedStepRunsOnlyWhileContextLives()
    {
        QObject kept;
        auto dropped = std::make_unique<QObject>();
        int keptRuns = 0;
        int droppedRuns = 0;
        // The step that must run has the longer delay, 20 ms against 10. Once it has run, the
        // other one's time has passed too, so a zero count means dropped and not merely late.
        runAfter(20, &kept, [&] { ++keptRuns; });
        runAfter(10, dropped.get(), [&] { ++droppedRuns; });
        dropped.reset();
        QCOMPARE(keptRuns, 0);   // never synchronously
        QTRY_COMPARE(keptRuns, 1);
        QCoreApplication::processEvents();
        QCOMPARE(droppedRuns, 0);
        QCOMPARE(keptRuns, 1);
    }

    void animationEndsAtTarget_data()
    {
        QTest::addColumn<int>("easing");
        QTest::addColumn<int>("curve");
        QTest::newRow("linear") << int(Easing::linear) << int(QEasingCurve::Linear);
        QTest::newRow("ease-in") << int(Easing::easeIn) << int(QEasingCurve::InCubic);
        QTest::newRow("ease-out") << int(Easing::easeOut) << int(QEasingCurve::OutCubic);
        QTest::newRow("ease-in-ease-out") << int(Easing::easeInEaseOut) << int(QEasingCurve::InOutSine);
    }

    void animationEndsAtTarget()
    {
        QFETCH(int, easing);
        QFETCH(int, curve);
        // Pins the exact curve behind each easing name. The run below could not tell them apart,
        // since these curves all start and end at the same values.
        QCOMPARE(easingCurve(Easing(easing)).type(), QEasingCurve::Type(curve));
        QObject owner;
        QList<qreal> values;
        int finished = 0;
        // Runs downwards, from -14 to -34 within 40 ms, so a mix-up of start and end or a wrong
        // sign shows in the recorded values.
        QPointer<QVariantAnimation> animation = animateValue(
            &owner, -14, -34, 40, Easing(easing), [&](qreal value) { values << value; }, [&] { ++finished; });
        QTRY_COMPARE(finished, 1);
        QVERIFY(!values.isEmpty());
        QCOMPARE(values.last(), -34.0);
        // No step may overshoot: a value such as -35 would fail even if the last one were right.
        for (qreal value : values)
            QVERIFY(value <= -14 && value >= -34);
        // Waits, because the animation object may outlive the finished callback by a turn of the
        // event loop.
        QTRY_VERIFY(animation.isNull());   // cleaned up after itself
    }

    void animationStopsWithItsOwner()
    {
        auto owner = std::make_unique<QObject>();
        int finished = 0;
        // One second is long enough that the animation is still running when its owner is deleted
        // in the next lines.
        QPointer<QVariantAnimation> animation = animateValue(
            owner.get(), 0, 1, 1000, Easing::easeOut, [](qreal) {}, [&] { ++finished; });
        QVERIFY(animation);
        owner.reset();
        // Checked without a wait: the animation must be gone as soon as its owner is, before any
        // further event could call back into it.
        QVERIFY(animation.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(finished, 0);
    }

    void coloursFollowThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<QColor>("highlightedText");
        QTest::newRow("light") << QColor(239, 239, 239) << QColor(Qt::black) << QColor(0, 99, 225) << QColor(Qt::white);
        QTest::newRow("dark") << QColor(40, 40, 40) << QColor(236, 236, 236) << QColor(30, 90, 200)
                              << QColor(250, 250, 250);
    }

    void coloursFollowThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(QColor, highlight);
        QFETCH(QColor, highlightedText);
        // The palette belongs to the whole application, so it is saved here and put back at the
        // end for the cases that follow.
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Highlight, highlight);
        palette.setColor(QPalette::HighlightedText, highlightedText);
        QApplication::setPalette(palette);

        // rgb() leaves the alpha out, so the three label colours can be compared with the text
        // colour although they differ in opacity. The checks after these cover the opacity.
        QCOMPARE(Colors::label().rgb(), text.rgb());
        QCOMPARE(Colors::secondaryLabel().rgb(), text.rgb());
        QCOMPARE(Colors::tertiaryLabel().rgb(), text.rgb());
        QVERIFY(Colors::label().alphaF() > Colors::secondaryLabel().alphaF());
        QVERIFY(Colors::secondaryLabel().alphaF() > Colors::tertiaryLabel().alphaF());
        QVERIFY(Colors::tertiaryLabel().alphaF() > 0.15);
        QCOMPARE(Colors::selectedContentBackground(), highlight);
        QCOMPARE(Colors::selectedMenuItemText(), highlightedText);
        QCOMPARE(Colors::controlAccent(), highlight);
        QCOMPARE(Colors::panelBackground(), window);
        // The factor scales the alpha already there: 128 times 0.5 is 64. Replacing the alpha with
        // 0.5 would give about 128.
        QCOMPARE(Colors::withAlpha(QColor(10, 20, 30, 128), 0.5).alpha(), 64);
        QApplication::setPalette(original);
    }
};

// Written by hand and not through QTEST_MAIN, as the environment has to be changed before the
// application object exists. The folder is declared first, so it is destroyed last, after the test
// object and the application.
int main(int argc, char** argv)
{
    // Preferences must land in a throw-away configuration folder, chosen before anything reads it.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    TestDesktopServices test(config.path());
    return QTest::qExec(&test, argc, argv);
}

#include "test_desktop_services.moc"
