/*
 * Words the notice for an ended download from the repository id, the chosen variant's label and
 * the final state.
 */
#include "menu/DownloadNotice.h"

#include "catalogue/ParsedModel.h"
#include "menustate/SearchMatching.h"

QString downloadNoticeText(const QString& repoID, const QString& choiceLabel, const DownloadState& state)
{
    const ParsedModel model(ownerOf(repoID), repoPartOf(repoID), QString(), Source::huggingFace, {});
    // When no display name can be derived, the id's repository part stands in, so the notice still
    // names the model.
    QString name = model.displayName().isEmpty() ? repoPartOf(repoID) : model.displayName();
    if (!choiceLabel.isEmpty())
        name += QStringLiteral(" (") + choiceLabel + QLatin1Char(')');
    if (state.isCompleted())
        return QStringLiteral("Downloaded ") + name;
    if (state.isFailed())
        return QStringLiteral("Download of ") + name + QStringLiteral(" failed: ") + state.message();
    return {};
}
