/* Pictures as bands of rows: a second way in and out of liborvocore beside
 * the packed bitmaps of orvocore.h, for pictures larger than memory.
 *
 * A row reader opens an image file and hands out its rows a band at a
 * time, in the order the file stores them; a row writer creates an image
 * file and takes its rows a band at a time, in any order, and gives the
 * file its name only when every row has come.  Rows have the layout of a
 * packed bitmap's rows: 1, 8 or 24 bits a pixel (24: blue, green, red),
 * padded to 4 bytes, with a colour table for 1 and 8 bits.  Nothing the
 * size of the picture is held: a band is the caller's buffer.
 *
 * Formats: BMP (uncompressed, 1, 8 or 24 bits), PBM, PGM and PPM (binary
 * forms, a maxval of 255 for PGM and PPM), baseline JPEG (JFIF, read at
 * 1/1, 1/2, 1/4 or 1/8 of its size; written from 24-bit rows or 8-bit rows
 * under the grey ramp), PNG (minor version 3 on, read when not interlaced
 * and of 1-, 8- or 16-bit samples; written, not interlaced: 24-bit rows as
 * RGB, 1- and 8-bit rows under their colour table) and TIFF (minor version 2
 * on, the first page read when it is uncompressed, PackBits or fax coded
 * in chunky strips of 1-bit, 8-bit one-sample or 8-bit RGB pixels;
 * written in one strip, as CmiGenerateAndWrite writes it).  JPEG, PNG
 * and TIFF files take their rows from the top in order.  Other files and forms are refused with
 * -100 when opened, and are read or written whole through orvocore.h; the
 * pixels and bytes are the same either way.
 *
 * Statuses are those of orvocore.h (orvostatus.h gives their texts); every
 * function takes the status pointer last and sets it to 0 first. */
#ifndef ORVO_ORVOROWS_H
#define ORVO_ORVOROWS_H

#include <stdint.h>

#include "orvo/orvocore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVOROWS_VERSION_MAJOR 1
#define ORVOROWS_VERSION_MINOR 3
#define ORVOROWS_VERSION ((ORVOROWS_VERSION_MAJOR << 16) | ORVOROWS_VERSION_MINOR)

/* The version of the interface the library provides (ORVOROWS_VERSION's
 * layout); a caller built with another major version must not use it. */
ORVO_EXPORT int32_t CmiRowsVersion(void);

/* What a picture's rows are. */
typedef struct CmiRowsInfo {
    int32_t width, height;   /* pixels */
    int32_t bitCount;        /* 1, 8 or 24 */
    int32_t colours;         /* entries of `palette` (2 or 256 for 1 and 8 bits, else 0) */
    uint8_t palette[256][4]; /* blue, green, red, 0 */
    int32_t rowBytes;        /* bytes of a row: (width x bitCount + 31) / 32 x 4 */
    int32_t bottomUp;        /* reading: 1 when the file stores the bottom row first */
    int32_t format;          /* CMI_FORMAT_BMP, _PBM, _PGM, _PPM or _JPEG */
    /* The rest of a BMP file's information header, as it stands: resolution
     * (0: none), image size (0 allowed), colours used (0: as many as the
     * depth indexes) and important colours; a netpbm file reads as none,
     * the rows' byte count, `colours` and 0, a JPEG file as 0, 0,
     * `colours` and `colours`. */
    int32_t xPixelsPerMetre, yPixelsPerMetre;
    uint32_t imageSize, coloursUsed, coloursImportant;
} CmiRowsInfo;

typedef struct CmiRowReader CmiRowReader;
typedef struct CmiRowWriter CmiRowWriter;

/* Opens `fileName` for reading its rows and describes them in `info`; null
 * with the status on failure: -100 for a format or form read only whole, 25
 * for a file that cannot be opened, 22 for a broken header, 8 for a file
 * too short for its rows, -101 for a picture over the pixel limit
 * (ORVO_MAX_PIXELS), all before any row is read. */
ORVO_EXPORT CmiRowReader *CmiRowsOpen(const char *fileName, CmiRowsInfo *info, int32_t *status);

/* CmiRowsOpen with options (minor version 1 on): "scaleDenominator"
 * (CMI_SCALE_*, default 1) reads a JPEG file reduced as CmiReadImage does;
 * -100 for another value, or another format read reduced. */
ORVO_EXPORT CmiRowReader *CmiRowsOpenWith(const char *fileName, CmiRowsInfo *info, const CmiAttribute *options,
                                          int32_t count, int32_t *status);

/* Reads the next band of at most `count` rows into `rows` (count x
 * info.rowBytes bytes), in the order the file stores them; *firstRow is
 * the index, counted from the top, of the band's first row, and the rows
 * that follow it in `rows` go on in the stored order (upward for a file
 * stored bottom-up).  Returns the number of rows read, 0 at the end; on
 * failure 0 with the status (8 for a file that ends early). */
ORVO_EXPORT int32_t CmiRowsRead(CmiRowReader *reader, uint8_t *rows, int32_t count, int32_t *firstRow,
                                int32_t *status);

/* Closes the reader; null is accepted. */
ORVO_EXPORT void CmiRowsClose(CmiRowReader *reader);

/* Creates `fileName` in `format` (CMI_FORMAT_BMP, CMI_FORMAT_JPEG,
 * CMI_FORMAT_PNG, CMI_FORMAT_TIFF, or CMI_FORMAT_PBM,
 * CMI_FORMAT_PGM or CMI_FORMAT_PPM with rows of 1, 8 and 24 bits: 1 is
 * black in a PBM row under a palette whose entry 1 is black, the grey
 * levels of a PGM are the row's bytes under the grey ramp) for the rows
 * `info` describes (width, height, bitCount, colours, palette); null with
 * the status on failure: -100 for another format or a row layout the format
 * does not take, or a target that is no regular file (a device or pipe),
 * -101 over the pixel limit, 25 when the file cannot be made.  Nothing is
 * seen under `fileName` before CmiRowsFinish.  A BMP file's information
 * header takes the resolution, image size, colours used and important
 * colours of `info` as they stand. */
ORVO_EXPORT CmiRowWriter *CmiRowsCreate(const char *fileName, int32_t format, const CmiRowsInfo *info,
                                        int32_t *status);

/* CmiRowsCreate with the write options of CmiGenerateAndWrite (minor
 * version 1 on): for CMI_FORMAT_JPEG "quarityFactor" and "samplingFactor",
 * for CMI_FORMAT_TIFF "compression" (none only; from minor version 2 on
 * also PackBits, and for 1-bit rows the fax codings); -100 for a value refused
 * there, and for any option of another format.  A JPEG file takes rows from the top in
 * order (-100 for any other row); it is coded as its rows come, with the
 * bytes of writing the picture whole with the same options. */
ORVO_EXPORT CmiRowWriter *CmiRowsCreateWith(const char *fileName, int32_t format, const CmiRowsInfo *info,
                                            const CmiAttribute *options, int32_t count, int32_t *status);

/* Writes `count` rows from `rows`, the first being row `firstRow` counted
 * from the top and the others going on downward when `upward` is 0, upward
 * otherwise (as CmiRowsRead gives them).  -100 for rows outside the
 * picture.  Returns the status. */
ORVO_EXPORT int32_t CmiRowsWrite(CmiRowWriter *writer, const uint8_t *rows, int32_t count, int32_t firstRow,
                                 int32_t upward, int32_t *status);

/* Gives the file its name and frees the writer.  Refused with 8, leaving
 * nothing under the name, while any row has not been written.  Returns the
 * status. */
ORVO_EXPORT int32_t CmiRowsFinish(CmiRowWriter *writer, int32_t *status);

/* Frees the writer without making the file; null is accepted. */
ORVO_EXPORT void CmiRowsAbandon(CmiRowWriter *writer);

#ifdef __cplusplus
}
#endif

#endif /* ORVO_ORVOROWS_H */
