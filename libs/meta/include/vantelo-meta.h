/*
 * vantelo-meta: processing-settings XMP files and packets, flattened metadata records and EXIF
 * blocks, IPTC records, ICC profile names and the HDR range, and the complete TIFF writer.
 *
 * Flat C interface: sizes are separate ints, results are int codes (see vantelo-core.h), nothing
 * is thrown, and the caller owns every buffer it passes.
 */
#ifndef VANTELO_META_H
#define VANTELO_META_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION xmp (settings XMP format, writer, reader and method defaults) */
/* @@END xmp */

/* @@SECTION records (flattened metadata records and the EXIF block writer) */
/* @@END records */

/* @@SECTION iptc (IPTC records, ICC profile names and the HDR range) */
/* @@END iptc */

/* @@SECTION tiff (complete TIFF writer) */
/* @@END tiff */

/* @@SECTION reader (metadata reader and copy through the external tool) */
/* @@END reader */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_META_H */
