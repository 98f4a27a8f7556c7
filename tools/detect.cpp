// `orvo detect [--json] FILE...`: what the controls' media format detector
// makes of each file, from its content alone - the format code, the kind of
// medium and the error code, as a control would learn them.  Each file is
// one line of text or one object of a JSON array; a file that is not
// recognised is also reported on standard error, and the exit status is 1
// when any file was not recognised.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cli.h"
#include "controls/common/error_codes.h"
#include "controls/common/media_format_detector.h"

namespace orvo::cli {

namespace {

constexpr const char *kHelp =
    "Usage: orvo detect [--json] FILE...\n"
    "Recognise media files by their content, as the controls do: prints\n"
    "'FILE: FORMAT KIND ERROR' for each file, the format code (101 BMP, 102 TIFF,\n"
    "103 JPEG, 104 PCX, 106 PNG, 107 SIA, 201 WAVE, 202 MIDI, 301 AVI, 302 MPEG),\n"
    "the kind (1 image, 2 sound, 3 movie) and the error code (0, or for instance\n"
    "2000 unsupported format, 2001 not recognised, 2110 file not found);\n"
    "format and kind are -1 when the file was not recognised.\n"
    "\n"
    "  --json      a JSON array of objects with \"file\", \"format\", \"kind\" and\n"
    "              \"error\"\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 when every file was recognised, 1 when one was not, 2 for a\n"
    "wrong command line.\n";

}  // namespace

int runDetect(int argc, char **argv) {
    static const option kOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool json = false;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 'j': json = true; break;
        case 'h': std::fputs(kHelp, stdout); return kSuccess;
        default: return refusedOption("detect", argv, c);
        }
    }
    if (optind >= argc) return usageError("detect", "no FILE given");

    controls::MediaFormatDetector detector;
    int exit = kSuccess;
    if (json) std::printf("[\n");
    for (int i = optind; i < argc; ++i) {
        const char *file = argv[i];
        if (!detector.DetectFile(file)) {
            const controls::ErrorEntry *entry = controls::findError(detector.error());
            reportError(file, std::string("not recognised: error ") + std::to_string(detector.error()) +
                                  (entry ? std::string(" (") + entry->helpString + ")" : std::string()));
            exit = kFailure;
        }
        if (json)
            std::printf("  {\"file\": %s, \"format\": %d, \"kind\": %d, \"error\": %d}%s\n", jsonString(file).c_str(),
                        detector.format(), detector.kind(), detector.error(), i + 1 < argc ? "," : "");
        else
            std::printf("%s: %d %d %d\n", file, detector.format(), detector.kind(), detector.error());
        flushOutput();
    }
    if (json) std::printf("]\n");
    return exit;
}

}  // namespace orvo::cli
