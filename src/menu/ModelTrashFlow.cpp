#include "menu/ModelTrashFlow.h"

#include "platform/Alerts.h"
#include "platform/DelayedStep.h"
#include "platform/Trash.h"
#include "views/ModelMenuItemView.h"

namespace {

void showDeleteFailure(const QString& name, const QString& error, QObject* context)
{
    AlertSpec alert;
    alert.style = AlertSpec::Style::critical;
    alert.messageText = QStringLiteral("Couldn't delete “") + name + QStringLiteral("”");
    alert.informativeText = error;
    alert.buttons = {QStringLiteral("OK")};
    showAlert(alert, context, [](int) {});
}

void confirmAndTrash(const QString& fullPath, const QByteArray& nativePath, const QString& displayName, qint64 bytes,
                     QObject* context)
{
    AlertSpec alert;
    alert.style = AlertSpec::Style::warning;
    alert.messageText = QStringLiteral("Delete “") + displayName + QStringLiteral("”?");
    alert.informativeText =
        ModelMenuItemView::sizeString(bytes) + QStringLiteral(" will be moved to the Trash.\n\n") + fullPath;
    alert.buttons = {QStringLiteral("Move to Trash"), QStringLiteral("Cancel")};
    // Each step is called only while the context lives, so passing it on raw is safe.
    showAlert(alert, context, [nativePath, displayName, context](int answer) {
        if (answer != 0)
            return;
        moveToTrash(nativePath, context, [displayName, context](const std::optional<QString>& error) {
            if (error)
                showDeleteFailure(displayName, *error, context);
        });
    });
}

}   // namespace

void confirmAndTrashModel(const ParsedModel& model, qint64 bytes, QObject* context)
{
    const QString fullPath = model.fullPath();
    const QByteArray nativePath = model.nativePath();
    const QString displayName = model.displayName();
    // On the next turn of the event loop, once the menu's closing has been handled.
    runAfter(0, context, [fullPath, nativePath, displayName, bytes, context] {
        confirmAndTrash(fullPath, nativePath, displayName, bytes, context);
    });
}
