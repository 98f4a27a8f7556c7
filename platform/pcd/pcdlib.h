/*
 * The Photo CD access library as the system loads it ("PCDLIB32.DLL",
 * here libpcdlib32.so): an image handle per open image pack, an overview
 * handle per open overview file, palette handles, and DIBs returned as
 * movable global memory the caller frees.
 *
 * Every function returns a status: 0, or one of PCD_ERR_*.  Handles are
 * opaque; null or closed handles give PCD_ERR_HANDLE.  Calls on one handle
 * are not safe from several threads at once; distinct handles are.
 *
 * Levels ("resolutions") are 0 Base/64 (96 x 64) to 6 64Base (6144 x 4096);
 * formats are 10 grey (8 bits), 11 RGB (24 bits), 13 palette (4 bits with a
 * palette of at most 16 colours, else 8 bits; without palette the 3-3-2
 * colours).  Rectangles are (top, left, bottom, right) in pixels of the
 * level as stored (landscape), bottom and right exclusive.
 */
#ifndef ORVO_PCDLIB_H
#define ORVO_PCDLIB_H

#include <stddef.h>
#include <stdint.h>

#include "orvo/globalmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCD_OK 0
#define PCD_ERR_OPEN 3000        /* the file cannot be opened */
#define PCD_ERR_RESOLUTION 3001  /* a level the image lacks, or a bad argument */
#define PCD_ERR_FORMAT 3002      /* an unknown format or palette */
#define PCD_ERR_MEMORY 3003      /* no memory for the image */
#define PCD_ERR_HANDLE 3004      /* a null or closed handle */
#define PCD_ERR_CANCELLED 3005   /* the progress function asked to stop */
#define PCD_ERR_NOT_PCD 3007     /* not a Photo CD file (signature) */
#define PCD_ERR_DAMAGED 3008     /* truncated or damaged data */
#define PCD_ERR_NO_IMAGE 3010    /* no such image in the overview */

#define PCD_FORMAT_GREY 10
#define PCD_FORMAT_RGB 11
#define PCD_FORMAT_PALETTE 13

#define PCD_INFO_RECORD_BYTES 40
#define PCD_INFO_SERIAL_OFFSET 10 /* NUL-terminated text */
#define PCD_INFO_COUNT_OFFSET 32  /* uint32_t, host order */

typedef struct PcdImage *PCDphotoHdl;
typedef struct PcdOverview *PCDoviewHdl;
typedef struct PcdPalette *PCDpaletteHdl;

typedef struct PCDrect {
    int32_t top, left, bottom, right;
} PCDrect;

/* Called with (done, total) rows while a level is built; non-zero stops. */
typedef int (*PCDprogressProc)(int32_t done, int32_t total, void *userData);

int PCDopen(const char *path, PCDphotoHdl *image);
int PCDclose(PCDphotoHdl image);
/* Fills `record` (PCD_INFO_RECORD_BYTES): the signature and version at 0,
 * the serial number at 10, the image count at 32. */
int PCDreadInfoFile(const char *path, void *record);
/* Bit k of `levels` set: level k can be decoded; `orientation` the stored
 * quarter turns (0..3). */
int PCDgetCount(PCDphotoHdl image, uint32_t *levels, uint32_t *orientation);
/* A palette: without `yccTable` and `fromTable` 0, the 256 colours
 * red 3 bits, green 3, blue 2 (`redBits`, `greenBits`, `blueBits` must
 * say so); with a table and `fromTable` 1, `colours` PhotoYCC entries of
 * `entryBytes` (3) bytes each, Y, C1, C2.  `firstIndex` must be 0; the
 * last three arguments are accepted as 0 or 1 and ignored. */
int PCDcreatePalette(const uint8_t *yccTable, int32_t fromTable, int32_t entryBytes, int32_t colours,
                     int32_t firstIndex, int32_t redBits, int32_t greenBits, int32_t blueBits, int32_t option1,
                     int32_t option2, int32_t option3, PCDpaletteHdl *palette);
int PCDfreePalette(PCDpaletteHdl palette);
/* The palette stays the caller's; it must outlive its use. */
int PCDsetPalette(PCDphotoHdl image, PCDpaletteHdl palette);
int PCDsetFormat(PCDphotoHdl image, int32_t format);
int PCDsetResolution(PCDphotoHdl image, int32_t level);
/* Decodes the level and format set (defaults: level 3, RGB) into a packed
 * DIB; `rect` null for the whole level.  The DIB is turned upright as the
 * pack's orientation says unless PCDsetTransform(image, 0). */
int PCDloadImage(PCDphotoHdl image, const PCDrect *rect, HGLOBAL *dib);
int PCDgetRotation(PCDphotoHdl image, int32_t *quarterTurns);
int PCDsetTransform(PCDphotoHdl image, int32_t upright);
int PCDsetProgress(PCDphotoHdl image, PCDprogressProc progress, void *userData);

int PCDOopen(const char *path, PCDoviewHdl *overview);
int PCDOclose(PCDoviewHdl overview);
/* Level 0 (96 x 64) or 1 (192 x 128). */
int PCDOsetResolution(PCDoviewHdl overview, int32_t level);
int PCDOsetFormat(PCDoviewHdl overview, int32_t format);
int PCDOsetPalette(PCDoviewHdl overview, PCDpaletteHdl palette);
/* The image (1-based) PCDOloadImage decodes. */
int PCDOsetSelect(PCDoviewHdl overview, int32_t image);
int PCDOloadImage(PCDoviewHdl overview, HGLOBAL *dib);
int PCDOgetCount(PCDoviewHdl overview, int32_t *images);
int PCDOgetSize(PCDoviewHdl overview, int32_t *width, int32_t *height);
/* The file name of the image pack of `image` ("img0001.pcd"). */
int PCDOgetFriend(PCDoviewHdl overview, int32_t image, char *name, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
