#pragma once

#include "views/DateSortButton.h"
#include "views/SortIconButton.h"

#include <QString>
#include <QWidget>

class AttributedLabel;
class SymbolButton;

// The header of one local section: the store's name in upper case with the model count, and on the
// right the size sort button, the date sort button and a folder button. A click on the folder button
// reports openFolderRequested (the owner opens rootPath() in the file browser) and then closes the
// menu panel that shows the header. Sort clicks are only reported (the panel stays open); the owner
// changes the buttons' states through sizeButton() and dateButton().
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
    AttributedLabel* titleField() const { return titleLabel; }
    const QString& rootPath() const { return root; }
    qint64 count() const { return modelCount; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void sizeSortClicked();
    void dateSortClicked();
    void openFolderRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    void openFolderClicked();
    void layoutChildren();

    QString root;
    qint64 modelCount;
    AttributedLabel* titleLabel;
    SymbolButton* folder;
    SortIconButton* sizeSort;
    DateSortButton* dateSort;
};
