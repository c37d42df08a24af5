// The precompiled header of the fuzz targets is built with this empty file.
