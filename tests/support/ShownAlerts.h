#pragma once

// Reading and answering the alerts the application shows (showAlert's message boxes, which do not
// block), as a person would: find the box on screen, read its texts and buttons, click one. Header
// only: it needs the widget library, which the shared test support does not link.

#include "platform/Alerts.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace alerts {

// The alert on screen, or null.
inline QMessageBox* openAlert()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The buttons as they appear on screen.
inline QList<QPushButton*> buttonsLeftToRight(QMessageBox* box)
{
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [box](QPushButton* a, QPushButton* b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    return buttons;
}

inline QStringList buttonTitles(const QList<QPushButton*>& buttons)
{
    QStringList titles;
    for (QPushButton* button : buttons)
        titles << button->text().remove(QLatin1Char('&'));
    return titles;
}

inline QStringList buttonTitles(QMessageBox* box)
{
    return buttonTitles(buttonsLeftToRight(box));
}

// The informative text as given: the alert adds invisible marks that steer where a path wraps, and
// shows the spaces of a command that must not wrap as no-break spaces.
inline QString informativeTextOf(QMessageBox* box)
{
    return box->informativeText().remove(QChar(0x200B)).remove(QChar(0x2060)).replace(QChar(0x00A0), QLatin1Char(' '));
}

// Records every alert shown while it lives and answers each one by clicking the button at `answer`
// (in the order shown) once it is on screen; with no answer the alerts stay open.
class ShownAlerts : public QObject {
public:
    explicit ShownAlerts(std::optional<int> answer = 0) : answerIndex(answer) { qApp->installEventFilter(this); }
    ~ShownAlerts() override { qApp->removeEventFilter(this); }

    // What each alert showed: its style, message, informative text and buttons in order.
    QList<AlertSpec> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show || answered.contains(box))
            return false;
        answered.append(box);
        AlertSpec alert;
        alert.style = box->icon() == QMessageBox::Critical ? AlertSpec::Style::critical : AlertSpec::Style::warning;
        alert.messageText = box->text();
        alert.informativeText = informativeTextOf(box);
        alert.buttons = buttonTitles(box);
        shown.append(alert);
        if (answerIndex) {
            const int index = *answerIndex;
            QTimer::singleShot(0, box, [box, index] {
                const QList<QPushButton*> buttons = buttonsLeftToRight(box);
                if (index >= 0 && index < buttons.size())
                    QTest::mouseClick(buttons.at(index), Qt::LeftButton);
            });
        }
        return false;
    }

private:
    std::optional<int> answerIndex;
    QList<QPointer<QMessageBox>> answered;
};

}   // namespace alerts
