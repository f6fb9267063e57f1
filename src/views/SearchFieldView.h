#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

// The search box at the top of the menu. Every change the user makes to its text, typed, pasted or
// cleared with the clear button, is reported through textEdited with the whole current text; a text
// set by code (searchField()->setText) is not reported. The owner may also read the text from
// searchField() at any time.
class SearchFieldView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 34;

    explicit SearchFieldView(int width, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return field; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void textEdited(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    QLineEdit* field;
};
