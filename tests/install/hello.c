/* A program of a library user: inquires a file's format and image count
 * through the installed headers and library.  Prints "FORMAT IMAGES";
 * exits 1 with the status when a call fails. */
#include <stdio.h>

#include <orvo/orvocore.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hello FILE\n");
        return 2;
    }
    int32_t status = 0;
    const int32_t format = CmiInquireFileFormat(argv[1], NULL, 0, &status);
    if (status != 0) {
        fprintf(stderr, "hello: %s: status %d (%s)\n", argv[1], (int)status, OrvoStatusText(status));
        return 1;
    }
    int32_t images = 1;
    if (format == CMI_FORMAT_TIFF) images = CmiInquireImageNumber(argv[1], format, NULL, 0, &status);
    if (status != 0) {
        fprintf(stderr, "hello: %s: status %d (%s)\n", argv[1], (int)status, OrvoStatusText(status));
        return 1;
    }
    printf("%d %d\n", (int)format, (int)images);
    return 0;
}
