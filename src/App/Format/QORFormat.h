#pragma once
#include <QString>
#include <QtGlobal>

// Small value formatters shared by pages and services. Byte counts use
// decimal multiples (1 KB = 1000 bytes), as file managers show file sizes.
namespace QORFormat {
// "—" below 1 byte; "1 byte", "999 bytes", "2 KB", "1.5 MB", "1.23 GB", …
QString bytes(qint64 count);
// "—" when the rate is not above 0 (or not a finite number a 64-bit count can
// hold); otherwise the whole bytes per second as bytes() shows them, plus "/s".
QString rate(double bytesPerSecond);
// The integer with the current locale's grouping separators.
QString count(qint64 value);
} // namespace QORFormat
