// Error reporting shared by the subcommands (see cli.h).
#include "cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvo/orvostatus.h"

namespace orvo::cli {

namespace {

void (*gMessageHook)() = nullptr;

void printLine(const std::string &line) {
    if (gMessageHook != nullptr) gMessageHook();
    std::fprintf(stderr, "orvo: %s\n", line.c_str());
}

}  // namespace

void setMessageHook(void (*hook)()) { gMessageHook = hook; }

void reportStatus(std::string_view file, std::string_view what, int32_t status, int cause) {
    // The system's reason, when there is one, is what the user acts on: it
    // comes first, the library's status after it.
    std::string line = std::string(file) + ": " + std::string(what) + ": ";
    if (cause != 0) line += std::string(std::strerror(cause)) + "; ";
    line += "status " + std::to_string(status) + " (" + OrvoStatusText(status) + ")";
    if (status == CMI_STATUS_PIXEL_LIMIT) {
        const char *limit = std::getenv("ORVO_MAX_PIXELS");
        line += std::string(": more than ") + (limit != nullptr ? limit : "the allowed number of") + " pixels";
    }
    printLine(line);
}

namespace {
int gOutputError = 0;
}

void flushOutput() {
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && gOutputError == 0) gOutputError = errno ? errno : EIO;
}

bool finishOutput() {
    flushOutput();
    if (gOutputError == 0) return true;
    printLine(std::string("cannot write to standard output: ") + std::strerror(gOutputError));
    return false;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void reportError(std::string_view file, std::string_view what) {
    printLine(std::string(file) + ": " + std::string(what));
}

int usageError(std::string_view command, std::string_view message) {
    printLine(std::string(message));
    std::string help = command.empty() ? "orvo --help" : "orvo " + std::string(command) + " --help";
    std::fprintf(stderr, "Try '%s'.\n", help.c_str());
    return kUsage;
}

int refusedOption(std::string_view command, char **argv, int result) {
    // getopt_long leaves a refused long option (unknown, given a value it
    // does not take, or missing its value) just before optind; for a short
    // one optopt is its letter.
    const char *previous = optind > 0 ? argv[optind - 1] : "";
    const std::string option = optopt == 0 || std::string_view(previous).starts_with("--")
                                   ? std::string(previous)
                                   : std::string("-") + static_cast<char>(optopt);
    return usageError(command, result == ':' ? "option '" + option + "' needs a value"
                                             : "invalid option '" + option + "'");
}

}  // namespace orvo::cli
