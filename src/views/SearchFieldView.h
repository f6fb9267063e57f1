#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

// The search box at the top of the menu. Every change of its text, typed, pasted or cleared with the
// clear button, is reported through onChange with the whole current text; the owner may also read the
// text from searchField() at any time. A change before onChange is set is not reported.
class SearchFieldView : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewHeight = 34;

    explicit SearchFieldView(int width, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return field; }

    std::function<void(const QString& text)> onChange;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the owner chose; the size hint keeps it, so a menu's layout passes never widen the row.
    int preferredWidth = 0;
    QLineEdit* field;
};
