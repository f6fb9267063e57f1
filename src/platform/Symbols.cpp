#include "platform/Symbols.h"

QPixmap symbolPixmap(const QString&, qreal, const QColor&, qreal, qreal)
{
    return {};
}

QIcon symbolIcon(const QString&, qreal, const QColor&)
{
    return {};
}

bool hasSymbol(const QString&)
{
    return false;
}
