#include "platform/Alerts.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

#include <memory>
#include <utility>

namespace {

// Wide enough for a model folder's path on one or two lines.
constexpr int minimumAlertWidth = 480;

AlertPresenter& alertPresenter()
{
    static AlertPresenter presenter;
    return presenter;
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
    if (const AlertPresenter& presenter = alertPresenter()) {
        presenter(alert, std::move(reply));
        return;
    }

    const QMessageBox::Icon icon =
        alert.style == AlertSpec::Style::critical ? QMessageBox::Critical : QMessageBox::Warning;
    auto* box =
        new QMessageBox(icon, QGuiApplication::applicationDisplayName(), alert.messageText, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setInformativeText(alert.informativeText);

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
    // QMessageBox sizes itself for a sentence and wraps a long path over several lines mid-name; a
    // spacer across its grid keeps it wide enough for the paths the alerts show.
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

void setAlertPresenterForTesting(AlertPresenter presenter)
{
    alertPresenter() = std::move(presenter);
}
