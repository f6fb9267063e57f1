#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A borderless button that shows one symbol (see platform/Symbols.h) drawn at the button's size in a
// tint colour, with no frame, bevel or pressed look. The symbol, its tint, its variable value and the
// button's opacity are plain properties; changing one repaints. An unknown symbol name shows nothing.
// The symbol keeps its tint while the button is disabled: a state colour stays readable.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SymbolButton(QWidget* parent = nullptr);

    void setSymbol(const QString& name, qreal variableValue = 1.0);
    const QString& symbolName() const { return symbol; }
    qreal variableValue() const { return value; }

    void setTint(const QColor& color);
    const QColor& tint() const { return tintColor; }

    // 0 (invisible) … 1 (opaque): the whole button fades.
    void setOpacity(qreal opacity);
    qreal opacity() const { return buttonOpacity; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol;
    qreal value = 1.0;
    QColor tintColor;
    qreal buttonOpacity = 1.0;
};
