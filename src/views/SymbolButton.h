#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A borderless button that shows one symbol (see platform/Symbols.h) drawn at the button's size in a
// tint colour, with no frame, bevel or pressed look. The symbol, its tint, its variable value and the
// button's opacity are plain properties; changing one repaints. An unknown symbol name shows nothing.
// The symbol keeps its tint while the button is disabled: a state colour stays readable.
//
// It takes no keyboard focus unless its owner gives it a focus policy; while it has the focus a ring
// in the focus ring colour (the accent colour unless set) is drawn along its edge, and Space, Return
// and Enter click it. Arrow keys go on to the widgets around it, which move a menu's highlight.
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

    void setFocusRingColor(const QColor& color);
    QColor focusRingColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString symbol;
    qreal value = 1.0;
    QColor tintColor;
    QColor ringColor;
    qreal buttonOpacity = 1.0;
};
