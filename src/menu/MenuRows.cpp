/*
 * Builds single-line text rows: each function wraps one styled run in a new TextRowView of the
 * given width and gives it an object name.
 */
#include "menu/MenuRows.h"

#include "catalogue/TextRules.h"
#include "platform/Colors.h"
#include "platform/Fonts.h"
#include "views/TextRowView.h"

namespace {

constexpr qreal titleKern = 0.7;

}   // namespace

TextRowView* makeInfoRow(const QString& text, int width)
{
    auto* row = new TextRowView(AttributedText(TextRun{text, Fonts::system(12), Colors::tertiaryLabel()}), width);
    row->setObjectName(QStringLiteral("infoItem"));
    return row;
}

// The capitals are part of the text itself, not of its style, so the view receives the converted
// string.
TextRowView* makeExploreTitleRow(const QString& text, int width)
{
    auto* row = new TextRowView(AttributedText(TextRun{uppercased(text), Fonts::system(10, QFont::DemiBold),
                                                       Colors::secondaryLabel(), titleKern}),
                                width);
    row->setObjectName(QStringLiteral("exploreTitle"));
    return row;
}
