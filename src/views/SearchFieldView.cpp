#include "views/SearchFieldView.h"

#include "platform/Colors.h"
#include "platform/Fonts.h"

#include <QLineEdit>
#include <QToolButton>

namespace {

constexpr int sideInset = 10;
constexpr int fieldHeight = 22;

}   // namespace

SearchFieldView::SearchFieldView(int width, QWidget* parent) : QWidget(parent), field(new QLineEdit(this))
{
    setObjectName(QStringLiteral("searchFieldView"));
    field->setObjectName(QStringLiteral("searchField"));
    field->setPlaceholderText(QStringLiteral("Search models…"));
    field->setAccessibleName(QStringLiteral("Search models"));
    field->setClearButtonEnabled(true);
    // The line edit's own clear button has no text: without a name it would be a nameless button.
    for (QToolButton* clear : field->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Clear search"));
    field->setFont(Fonts::system(12));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A rounded field with a quiet border in the theme's own colours, the way search boxes look.
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 0 4px;"
                                        " background: %2; color: %3; }"
                                        "QLineEdit:focus { border: 1px solid %4; }")
                             .arg(Colors::styleSheetValue(Colors::tertiaryLabel()),
                                  Colors::styleSheetValue(palette().color(QPalette::Base)),
                                  Colors::styleSheetValue(Colors::label()),
                                  Colors::styleSheetValue(Colors::controlAccent())));
    resize(width, viewHeight);
    preferredWidth = width;
    connect(field, &QLineEdit::textChanged, this, &SearchFieldView::textChanged);
}

QSize SearchFieldView::sizeHint() const
{
    return QSize(preferredWidth, viewHeight);
}

void SearchFieldView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A view 300 wide gives a field 280 wide at x = 10; below 20 the width stops at 0 instead of
    // going negative.
    field->setGeometry(sideInset, (height() - fieldHeight) / 2, qMax(0, width() - 2 * sideInset), fieldHeight);
}
