#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;

// The search box at the top of the menu. Every change of its text, typed, pasted, cleared with the clear
// button or set by code, is reported through textChanged with the whole current text (an owner that
// restores a text sets it before it connects). The owner may also read the text from searchField() at
// any time.
class SearchFieldView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 34;

    explicit SearchFieldView(int width, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return field; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void textChanged(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    QLineEdit* field;
};
