// `orvo play`: the subcommand lives in a module of its own (liborvoplay,
// tools/play/), loaded only when it runs, so that the decoders, the
// synthesizer and the audio stack are not loaded by the command's other
// subcommands.  The module is looked for beside the command's libraries
// (its run path), then where the build made it.
#include <dlfcn.h>

#include <cstdio>

namespace orvo::cli {

int runPlay(int argc, char **argv) {
    void *module = dlopen(ORVO_PLAY_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#ifdef ORVO_PLAY_LIBRARY_FILE
    if (!module) module = dlopen(ORVO_PLAY_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
#endif
    if (!module) {
        std::fprintf(stderr, "orvo: cannot load the player module: %s\n", dlerror());
        return 1;
    }
    auto run = reinterpret_cast<int (*)(int, char **)>(dlsym(module, "orvo_play_main"));
    if (!run) {
        std::fprintf(stderr, "orvo: %s lacks orvo_play_main\n", ORVO_PLAY_LIBRARY);
        return 1;
    }
    return run(argc, argv);
}

}  // namespace orvo::cli
