// Anchors the shared test precompiled header.
