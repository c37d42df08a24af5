#pragma once
#include <QString>

// Byte counts as the backup pages write them: decimal units (1 KB = 1000
// bytes), whole kilobytes, one decimal for megabytes, two from gigabytes on,
// trailing zeros dropped, numbers in the user's locale.
namespace BackupByteFormat {

enum class Units {
    kilobytesToGigabytes, // KB, MB and GB only: the scan figures and folder sizes
    megabytesToGigabytes, // MB and GB only: the byte count of a running backup
    any,                  // bytes up to petabytes
};

QString format(qint64 bytes, Units units = Units::kilobytesToGigabytes);

} // namespace BackupByteFormat
