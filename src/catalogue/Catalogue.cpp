#include "catalogue/Catalogue.h"

Catalogue::Catalogue(QObject* parent) : QObject(parent) {}

void Catalogue::refresh()
{
    current = scanCatalogue();
    Q_EMIT snapshotChanged(current);
}
