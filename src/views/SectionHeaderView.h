#pragma once

#include "views/DateSortButton.h"
#include "views/SortIconButton.h"

#include <QString>
#include <QWidget>

class AttributedLabel;
class SymbolButton;

// The header of one local section: the store's name in upper case with the model count ("12", or
// "1 of 12" while a filter shows fewer), and on the right the size sort button, the date sort button and
// a folder button. A small triangle before the name shows whether the section is folded; a click on the
// name reports titleClicked (the owner folds or unfolds the section). A click on the folder button
// reports openFolderRequested (the owner opens rootPath() in the file browser) and then closes the
// menu panel that shows the header. Sort clicks are only reported (the panel stays open); the owner
// changes the buttons' states through sizeButton() and dateButton().
//
// For the keyboard the name is a fold button over the triangle and the title: Tab reaches it and the
// three buttons on the right, each showing a focus ring, and Space or Return clicks them. For a screen
// reader the header is named "LM Studio, 12 models" ("1 of 12 models" while filtered) and each
// button names its store ("Hide LM Studio models", "Open LM Studio folder").
class SectionHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 26;

    // With showsSortButtons false both sort buttons are hidden but keep their places.
    SectionHeaderView(const QString& title, qint64 count, const QString& rootPath, int width,
                      SortIconButton::SortState sizeSortState, DateSortButton::SortState dateSortState,
                      bool showsSortButtons, QWidget* parent = nullptr);

    SortIconButton* sizeButton() const { return sizeSort; }
    DateSortButton* dateButton() const { return dateSort; }
    SymbolButton* folderButton() const { return folder; }
    SymbolButton* foldButton() const { return fold; }
    AttributedLabel* titleField() const { return titleLabel; }
    const QString& rootPath() const { return root; }
    qint64 count() const { return modelCount; }
    // How many of the section's models the filter leaves; the count reads "shown of count" below count.
    void setShownCount(qint64 shown);
    qint64 shownCount() const { return shownModels; }
    // Turns the triangle: pointing right while folded, down while open.
    void setCollapsed(bool folded);
    bool isCollapsed() const { return folded; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void sizeSortClicked();
    void dateSortClicked();
    void openFolderRequested();
    void titleClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    void openFolderClicked();
    void layoutChildren();
    void showTitle();
    // Where a click folds the section: from the row's left edge to the end of the title.
    QRect titleArea() const;

    QString storeTitle;
    QString root;
    qint64 modelCount;
    qint64 shownModels;
    bool folded = false;
    AttributedLabel* titleLabel;
    SymbolButton* fold;
    SymbolButton* folder;
    SortIconButton* sizeSort;
    DateSortButton* dateSort;
};
