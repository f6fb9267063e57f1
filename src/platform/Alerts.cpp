#include "platform/Alerts.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBoundaryFinder>

#include <memory>
#include <utility>

namespace {

// Wide enough for a model folder's path on one or two lines.
constexpr int minimumAlertWidth = 480;

// Invisible marks that steer where a shown line may wrap: a break after the first, none at the second.
constexpr QChar zeroWidthSpace(0x200B);
constexpr QChar wordJoiner(0x2060);

// A space that the line breaker leaves alone.
constexpr QChar noBreakSpace(0x00A0);

// What an alert shows for a text, which of the shown characters were added to it, and what each of
// the others stands for (a no-break space shown for a space).
struct ShownText {
    QString text;
    QList<bool> added;   // one per UTF-16 unit of `text`
    QString given;   // one per UTF-16 unit of `text`: the character it stands for

    void append(QChar c, bool isAdded) { append(c, isAdded, c); }
    void append(QChar c, bool isAdded, QChar standsFor)
    {
        text += c;
        added.append(isAdded);
        given += standsFor;
    }
};

bool isPath(QStringView line)
{
    return line.startsWith(QLatin1Char('/')) || line.startsWith(QLatin1String("~/"));
}

// A path wraps only after a "/", so each name in it stays whole: left alone, the line breaker would
// also break after a hyphen or at a space inside a name ("Corvid-3B-Instruct-" | "GGUF").
void appendWrappablePath(ShownText& shown, const QString& path)
{
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, path);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (i > 0 && !path[i].isLowSurrogate() && !path[i].isMark()) {
            if (path[i - 1] == QLatin1Char('/')) {
                shown.append(zeroWidthSpace, true);
            } else {
                breaks.setPosition(i);
                // For line breaks a boundary is a place where the line may wrap.
                if (breaks.isAtBoundary())
                    shown.append(wordJoiner, true);
            }
        }
        shown.append(path[i], false);
    }
}

// A piece that never wraps: its spaces shown as no-break spaces (the line breaker breaks after a
// space whatever follows it) and a word joiner at every other place where the line could break.
void appendKeptWhole(ShownText& shown, const QString& piece)
{
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, piece);
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (i > 0 && piece[i - 1] != QLatin1Char(' ') && !piece[i].isLowSurrogate() && !piece[i].isMark()) {
            breaks.setPosition(i);
            if (breaks.isAtBoundary())
                shown.append(wordJoiner, true);
        }
        if (piece[i] == QLatin1Char(' '))
            shown.append(noBreakSpace, false, piece[i]);
        else
            shown.append(piece[i], false);
    }
}

// A line of text, each of the pieces in `keptWhole` that it holds kept on one line.
void appendLine(ShownText& shown, const QString& line, const QStringList& keptWhole)
{
    qsizetype at = 0;
    while (at < line.size()) {
        qsizetype next = -1;
        qsizetype length = 0;
        for (const QString& piece : keptWhole) {
            const qsizetype found = piece.isEmpty() ? -1 : line.indexOf(piece, at);
            if (found >= 0 && (next < 0 || found < next)) {
                next = found;
                length = piece.size();
            }
        }
        const qsizetype end = next < 0 ? line.size() : next;
        for (qsizetype i = at; i < end; ++i)
            shown.append(line[i], false);
        if (next < 0)
            break;
        appendKeptWhole(shown, line.mid(next, length));
        at = next + length;
    }
}

// The text an alert shows for `given`: its lines that are paths wrap only after a "/", and the pieces
// kept whole do not wrap at all.
ShownText shownAlertText(const QString& given, const QStringList& keptWhole)
{
    ShownText shown;
    const QStringList lines = given.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            shown.append(QLatin1Char('\n'), false);
        if (isPath(lines[i]))
            appendWrappablePath(shown, lines[i]);
        else
            appendLine(shown, lines[i], keptWhole);
    }
    return shown;
}

// `copied` without the marks `shown` added, when it is a piece of the shown text; else unchanged.
QString withoutAddedMarks(const ShownText& shown, const QString& copied)
{
    // A copy may turn no-break spaces into spaces (as QLabel's does): both read alike here.
    const QString shownText = QString(shown.text).replace(noBreakSpace, QLatin1Char(' '));
    const qsizetype at =
        copied.isEmpty() ? -1 : shownText.indexOf(QString(copied).replace(noBreakSpace, QLatin1Char(' ')));
    if (at < 0)
        return copied;
    QString given;
    for (qsizetype i = 0; i < copied.size(); ++i) {
        if (!shown.added[at + i])
            given += shown.given[at + i];
    }
    return given;
}

// Where a style lets the user select an alert's text (as KDE's does), what is copied from it is the
// text as given: the marks never reach a path or a command that is pasted into a terminal.
void keepCopiesFreeOfMarks(QMessageBox* box, ShownText shown)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, box, [clipboard, shown](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard && mode != QClipboard::Selection)
            return;
        const QString copied = clipboard->text(mode);
        const QString given = withoutAddedMarks(shown, copied);
        // Setting the text announces a change again; the given text is then left as it is.
        if (given != copied)
            clipboard->setText(given, mode);
    });
}

// Answers `done` at most once, later on the main thread, and only while the context lives (a null
// context means the caller asked for no lifetime guard).
std::function<void(int)> guardedReply(QObject* context, std::function<void(int)> done)
{
    auto answered = std::make_shared<bool>(false);
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    return [answered, guarded, guard, done = std::move(done)](int index) {
        if (*answered)
            return;
        *answered = true;
        QObject* target = guarded ? guard.data() : QCoreApplication::instance();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target,
            [guarded, guard, done, index] {
                if (guarded && guard.isNull())
                    return;
                if (done)
                    done(index);
            },
            Qt::QueuedConnection);
    };
}

}   // namespace

void showAlert(const AlertSpec& alert, QObject* context, std::function<void(int buttonIndex)> done)
{
    std::function<void(int)> reply = guardedReply(context, std::move(done));
    const QMessageBox::Icon icon =
        alert.style == AlertSpec::Style::critical ? QMessageBox::Critical : QMessageBox::Warning;
    auto* box =
        new QMessageBox(icon, QGuiApplication::applicationDisplayName(), alert.messageText, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    ShownText informative = shownAlertText(alert.informativeText, alert.keptWhole);
    box->setInformativeText(informative.text);
    if (informative.text != alert.informativeText)
        keepCopiesFreeOfMarks(box, std::move(informative));

    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (const QString& title : titles) {
        // One role for every button keeps them in the order given.
        QPushButton* button = box->addButton(title, QMessageBox::ActionRole);
        buttons.append(button);
        if (title == QLatin1String("Cancel"))
            box->setEscapeButton(button);
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // QMessageBox sizes itself for a sentence; a spacer across its grid keeps it wide enough for a
    // model's path on one line or two.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(minimumAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());

    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, reply](QAbstractButton* clicked) {
        const auto index = buttons.indexOf(clicked);
        if (index >= 0)
            reply(static_cast<int>(index));
    });
    // Answered or not, the box goes away once it is hidden.
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    if (context)
        QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    // A tray utility has no window of its own: the alert must come to the front by itself.
    box->show();
    box->raise();
    box->activateWindow();
}
