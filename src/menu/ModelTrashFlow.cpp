#include "menu/ModelTrashFlow.h"

#include "catalogue/OllamaRemoval.h"
#include "catalogue/OllamaStore.h"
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
        // The answer 0 stands for the first button, "Move to Trash". Anything else, "Cancel"
        // included, ends the flow with nothing moved, so the order of the buttons above matters.
        if (answer != 0)
            return;
        // The callback gets an error only when the move failed; an empty optional means success,
        // which is not announced.
        moveToTrash(nativePath, context, [displayName, context](const std::optional<QString>& error) {
            if (error)
                showDeleteFailure(displayName, *error, context);
        });
    });
}

void showRemovalOutcome(const QString& key, OllamaRemoval::Outcome outcome, const QString& message, QObject* context)
{
    AlertSpec alert;
    alert.style = AlertSpec::Style::critical;
    alert.buttons = {QStringLiteral("OK")};
    switch (outcome) {
    case OllamaRemoval::Outcome::removed:
        return;   // the store's watcher shows the model gone
    case OllamaRemoval::Outcome::notReachable:
        alert.messageText = QStringLiteral("Ollama isn't running");
        alert.informativeText = QStringLiteral("Start Ollama (ollama serve) and try again, or run “ollama rm ") + key +
                                QStringLiteral("” in a terminal.");
        // The command is typed as it reads: a line break at a hyphen of the model's name would look
        // like part of it.
        alert.keptWhole = {QStringLiteral("ollama serve"), QStringLiteral("ollama rm ") + key};
        break;
    case OllamaRemoval::Outcome::refused:
        alert.messageText = QStringLiteral("Couldn't remove “") + key + QStringLiteral("”");
        alert.informativeText = message.isEmpty() ? QStringLiteral("Ollama refused to remove it.") : message;
        break;
    }
    showAlert(alert, context, [](int) {});
}

// Ollama's models share their blobs, so their files are never moved to the Trash: Ollama removes the
// model itself and keeps what other models still use.
void confirmAndRemoveFromOllama(const QString& key, qint64 bytes, QObject* context)
{
    AlertSpec alert;
    alert.style = AlertSpec::Style::warning;
    alert.messageText = QStringLiteral("Remove “") + key + QStringLiteral("”?");
    alert.informativeText = QStringLiteral("Ollama will remove this model (") + ModelMenuItemView::sizeString(bytes) +
                            QStringLiteral("). Files that other Ollama models use stay.");
    alert.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    showAlert(alert, context, [key, context](int answer) {
        if (answer != 0)
            return;
        auto* removal = new OllamaRemoval(key, OllamaHost::fromEnvironment(), context);
        // With `context` as the receiver, Qt drops the connection when it is destroyed, so the raw
        // pointer captured in the lambda is not used after that.
        QObject::connect(removal, &OllamaRemoval::finished, context,
                         [key, context](OllamaRemoval::Outcome outcome, const QString& message) {
                             showRemovalOutcome(key, outcome, message, context);
                         });
    });
}

}   // namespace

void confirmAndTrashModel(const ParsedModel& model, qint64 bytes, QObject* context)
{
    // A model of Ollama leaves the function inside this branch and so cannot reach the Trash steps
    // below.
    if (model.source() == Source::ollama) {
        const QString key = ollamaModelKey(model);
        runAfter(0, context, [key, bytes, context] { confirmAndRemoveFromOllama(key, bytes, context); });
        return;
    }
    // The values are read out of `model` now because the reference may no longer be valid when the
    // deferred step runs. The two paths serve different ends: fullPath is shown in the question,
    // while nativePath is what gets moved.
    const QString fullPath = model.fullPath();
    const QByteArray nativePath = model.nativePath();
    const QString displayName = model.displayName();
    // On the next turn of the event loop, once the menu's closing has been handled.
    runAfter(0, context, [fullPath, nativePath, displayName, bytes, context] {
        confirmAndTrash(fullPath, nativePath, displayName, bytes, context);
    });
}
