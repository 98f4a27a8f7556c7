// `orvo`: reading, inquiring, converting and editing raster images from the shell, through the
// public Cmi API of liborvocore only.  This file holds the table of
// subcommands and the top-level options; each subcommand lives in a file of
// its own (info.cpp, decode.cpp) with its options and help.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli.h"
#include "platform/safe_file.h"

#ifndef ORVO_VERSION
#error "ORVO_VERSION is set by the build"
#endif

namespace orvo::cli {

// Entry points of subcommands; each receives an argv whose argv[0] is the subcommand's own name.
int runProcess(int argc, char **argv);  // process.cpp
int runHost(int argc, char **argv);     // host.cpp
int runView(int argc, char **argv);     // view.cpp
int runEdit(int argc, char **argv);     // edit.cpp
int runScan(int argc, char **argv);     // scan.cpp
int runPcd(int argc, char **argv);      // pcd.cpp
int runPlay(int argc, char **argv);     // play.cpp
int runAcquire(int argc, char **argv);  // acquire.cpp
int runShow(int argc, char **argv);     // show.cpp
int runTransform(int argc, char **argv);  // transform.cpp

namespace {

// This order is both the order of the Commands list in the help and the order find searches, so
// the first entry with a given name wins.
constexpr Command kCommands[] = {
    {"info", "show the format, size, colour mode and compression of image files", runInfo},
    {"decode", "decode one image of a file into a BMP file", runDecode},
    {"convert", "convert an image file into another format", runConvert},
    {"pages", "append, insert, replace or delete pages of a TIFF file", runPages},
    {"process", "resize, rotate, convert the colour mode of or retouch an image", runProcess},
    {"detect", "recognise media files by their content, as the controls do", runDetect},
    {"host", "host the controls and drive them with a script", runHost},
    {"view", "show pictures in a window through the image view control", runView},
    {"edit", "edit a picture in a window through the image edit control", runEdit},
    {"scan", "acquire pages from a scanner into image files", runScan},
    {"pcd", "list, convert or make Photo CD discs", runPcd},
    {"play", "play a sound or movie file, or print what the player reports of it", runPlay},
    {"batch", "acquire a batch of images unattended from a scanner or a Photo CD", runAcquire},
    {"show", "play pictures, sounds and movies one after another in a window", runShow},
    {"transform", "turn, flip or crop a JPEG file losslessly, on its DCT coefficients", runTransform},
};

void printHelp(FILE *to) {
    std::fprintf(to,
        "Usage: orvo COMMAND [OPTION]... [ARGUMENT]...\n"
        "Read, inquire, convert and edit raster images: BMP, TIFF, JPEG, PNG, PCX, SIA\n"
        "and the netpbm formats PBM, PGM and PPM.  GIF files (and LZW-compressed TIFF\n"
        "pages) can be inquired but not decoded or written: there is no LZW coder.\n"
        "'-' is standard input or output wherever a file is named.\n"
        "\n"
        "Commands:\n");
    // Names are left-aligned in nine columns, the length of the longest name, transform, so the
    // summaries line up.
    for (const Command &command : kCommands) std::fprintf(to, "  %-9s %s\n", command.name, command.summary);
    std::fprintf(to,
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "  --max-pixels N refuse any picture of more than N pixels (width x height)\n"
        "                 before memory is taken for it; also ORVO_MAX_PIXELS=N.\n"
        "                 Accepted by every command.\n"
        "\n"
        "Run 'orvo COMMAND --help' for the options of a command.\n");
}

// Linear search by exact name; null for an unknown command.
const Command *find(std::string_view name) {
    for (const Command &command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

// Takes `--max-pixels N` (or `--max-pixels=N`) out of the arguments,
// wherever it stands before a "--", and hands N to the library through
// ORVO_MAX_PIXELS.  False after a usage error.
bool takePixelLimit(int &argc, char **argv, int &exit) {
    // The scan stops at "--", so a --max-pixels after it is left in place for the subcommand.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        std::string value;
        int used = 0;
        if (arg == "--max-pixels") {
            if (i + 1 >= argc) {
                exit = usageError("", "option '--max-pixels' needs a value");
                return false;
            }
            value = argv[i + 1];
            used = 2;
        } else if (arg.starts_with("--max-pixels=")) {
            // 13 is the length of "--max-pixels=", so the value is everything after the equals
            // sign; an empty value is refused below.
            value = std::string(arg.substr(13));
            used = 1;
        } else {
            continue;
        }
        char *end = nullptr;
        errno = 0;
        const unsigned long long limit = std::strtoull(value.c_str(), &end, 10);
        // The first character must be a digit because strtoull would skip leading spaces and
        // accept a sign, turning "-1" into a huge limit; errno catches overflow, *end catches
        // trailing text, and 0 is refused.
        if (value.empty() || value[0] < '0' || value[0] > '9' || errno != 0 || *end != '\0' || limit == 0) {
            exit = usageError("", "--max-pixels '" + value + "' is not a number of pixels from 1");
            return false;
        }
        // The number is written back in canonical form, so "007" becomes "7"; overwrite is 1, so
        // the option beats an inherited ORVO_MAX_PIXELS and a later --max-pixels beats an earlier
        // one.
        setenv("ORVO_MAX_PIXELS", std::to_string(limit).c_str(), 1);
        // Shifts the words after the option down over it, including the null at argv[argc]. For
        // orvo --max-pixels 1000 info x, argc is 5 and used 2: argv[1..3] become info, x and null,
        // and argc drops to 3.
        for (int j = i; j + used <= argc; ++j) argv[j] = argv[j + used];
        argc -= used;
        // The word now at i has not been examined yet, so the loop looks at the same index again.
        --i;
    }
    return true;
}

int run(int argc, char **argv) {
    // The pixel limit is taken out first, so the checks below see argc and argv without it; orvo
    // --max-pixels 5 alone leaves argc 1 and prints help to standard error with kUsage.
    if (int exit = 0; !takePixelLimit(argc, argv, exit)) return exit;
    if (argc < 2) {
        printHelp(stderr);
        return kUsage;
    }
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        printHelp(stdout);
        return kSuccess;
    }
    if (first == "-V" || first == "--version") {
        std::printf("orvo %s\n", ORVO_VERSION);
        return kSuccess;
    }
    if (first == "help") {  // `orvo help COMMAND` is `orvo COMMAND --help`
        if (argc < 3) {
            printHelp(stdout);
            return kSuccess;
        }
        const Command *command = find(argv[2]);
        if (!command) return usageError("", "unknown command '" + std::string(argv[2]) + "'");
        // help is a writable array because argv entries are char *; the built argv ends with a
        // null like a real one, and the subcommand sees its own name followed by --help.
        char help[] = "--help";
        char *helpArgv[] = {argv[2], help, nullptr};
        return command->run(2, helpArgv);
    }
    // Any other option before the command name is refused here; --max-pixels has already been
    // removed and never reaches this point.
    if (!first.empty() && first[0] == '-')
        return usageError("", "unknown option '" + std::string(first) + "'");
    const Command *command = find(first);
    if (!command) return usageError("", "unknown command '" + std::string(first) + "'");
    // argv + 1 makes the command name the subcommand's argv[0], as in the help COMMAND case above.
    return command->run(argc - 1, argv + 1);
}

}  // namespace
}  // namespace orvo::cli

int main(int argc, char **argv) {
    // Named files of an unfinished replacement go with an interrupted run.
    orvo::platform::installCleanupOnSignals();
    const int exit = orvo::cli::run(argc, argv);
    // When finishOutput returns false, a run that succeeded or failed ends with kFailure, while a
    // usage error keeps kUsage.
    if (!orvo::cli::finishOutput()) return exit == orvo::cli::kUsage ? exit : orvo::cli::kFailure;
    return exit;
}
