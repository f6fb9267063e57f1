#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Symbols drawn in code by name, at any size and device-pixel ratio, in one tint colour on a
// transparent background. Known names: "cube.transparent", "trash", "folder", "clock", "arrow.up",
// "arrow.down", "arrow.up.arrow.down", "chevron.up", "chevron.down", "arrow.down.circle",
// "arrow.down.circle.fill", "arrow.down.circle.dotted", "arrow.down.circle.badge.pause",
// "checkmark.circle.fill".
//
// The pixmap is logicalSize × logicalSize logical pixels (its device size is that times the ratio,
// rounded up, and it carries the ratio). `variableValue` (0…1) matters only for "arrow.down.circle",
// where it fills the ring clockwise from 12 o'clock as progress. An unknown name gives a null pixmap.
QPixmap symbolPixmap(const QString& name, qreal logicalSize, const QColor& tint, qreal devicePixelRatio = 1.0,
                     qreal variableValue = 1.0);

// An icon holding the symbol at 1× and 2× device-pixel ratios. Null for an unknown name.
QIcon symbolIcon(const QString& name, qreal logicalSize, const QColor& tint);

bool hasSymbol(const QString& name);
