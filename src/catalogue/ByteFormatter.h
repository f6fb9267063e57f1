#pragma once

#include <QString>
#include <QtGlobal>

// The one size text of the user interface: decimal units (1 KB = 1000 bytes) from bytes to TB, no
// fraction for bytes and KB, one digit for MB, two for GB and TB, trailing zeros dropped, "." as the
// decimal separator whatever the locale. 1 → "1 byte", 1500 → "2 KB", 4340000000 → "4.34 GB".
// Callers show "—" themselves for counts below 1; 0 reads "0 bytes".
QString byteFormatter(qint64 bytes);
