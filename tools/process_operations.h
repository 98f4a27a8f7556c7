// The operations of `orvo process` as calls of the library: each turns the
// command's settings and the picture into the arguments of its Cmi
// function.  The list of operations, their options and help come from the
// operation descriptors (core/process/operations.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/process/operations.h"
#include "options.h"
#include "process_options.h"

namespace orvo::cli {

// What the operation needs to know of its input.
struct Picture {
    int32_t width = 0, height = 0, bits = 0;
    int32_t mode = 0;  // derived from the bitmap, or --mode
};

bool isPaletteMode(int32_t mode);

// One call of an operation: the bitmap, its picture, the settings and the
// option list already holding the options every operation passes on.
struct Call {
    HGLOBAL image;
    const Picture &picture;
    const Settings &settings;
    OptionList &list;
    int32_t *status;
    std::string error;  // set when the settings do not fit this picture (usage error)
    HGLOBAL second = nullptr;  // --with, for blend and calculate
};

// An operation as the command offers it: its command-line facts and what
// its descriptor says of it.
struct ProcessCommand {
    const OperationCommand *command;
    OperationId id;
    OperationFamily family;
    ModeSet modes;

    // Takes greyscale and full-colour pictures only.
    bool greyOrColour() const {
        return modes == (modeBit(CMI_MODE_GRAYSCALE) | modeBit(CMI_MODE_RGB)) && family != OperationFamily::pair;
    }
    // Takes a second image (--with).
    bool pair() const { return family == OperationFamily::pair; }
    // Palette pictures: the palette changes, so a region cannot be kept to.
    bool recolours() const { return family == OperationFamily::point || family == OperationFamily::colour; }
};

// Every command, in the order of the exports' ordinals.
std::span<const ProcessCommand> processCommands();

// Runs the command's Cmi function; null with call.error set when the
// settings do not fit the picture, or with *call.status set.
HGLOBAL runProcessCommand(const ProcessCommand &command, Call &call);

}  // namespace orvo::cli
