/*
 * Sums flag changes, so an unchanged flag adds 0.
 */
#include "Media/ConversionCounter.h"

int runningConversionCount = 0;

void noteConversionStateChange(bool wasConverting, bool isConverting)
{
    runningConversionCount += int(isConverting) - int(wasConverting);
}
