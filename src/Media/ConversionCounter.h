#pragma once

// How many converter models are converting right now, process-wide. Each
// converter adds the change of its own "converting" flag (+1 when it starts,
// −1 when it ends); the quit guard reads it. Main thread only, so no lock.
extern int runningConversionCount;

// Adds the change of one converter's flag.
void noteConversionStateChange(bool wasConverting, bool isConverting);
