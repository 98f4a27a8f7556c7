// The command reaches the controls' host interface (liborvoctl) only when a
// subcommand that hosts controls runs: the library brings the windowing,
// sound and network stacks with it, and loading them would cost every
// other run of the command tens of milliseconds and megabytes.  Each
// orvoctl_* function the command calls is defined here as a forwarder
// that loads the library on first use, next to the executable's own
// libraries (its run path), and calls the library's function.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "orvo/orvoctl.h"

namespace {

void *library() {
    static void *const handle = [] {
        void *h = dlopen(ORVO_CTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "orvo: cannot load the controls' host library: %s\n", dlerror());
            std::exit(1);
        }
        return h;
    }();
    return handle;
}

template <class Function>
Function resolve(const char *name) {
    void *symbol = dlsym(library(), name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "orvo: %s lacks %s\n", ORVO_CTL_LIBRARY, name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

// Forwards the call to the library's function of the same name, resolved once.
#define ORVO_FORWARD(result, name, params, args)                  \
    extern "C" result name params {                               \
        static const auto target = resolve<decltype(&name)>(#name); \
        return target args;                                       \
    }

ORVO_FORWARD(const char *, orvoctl_error_text, (int code), (code))
ORVO_FORWARD(int, orvoctl_init, (uint32_t version, unsigned flags), (version, flags))
ORVO_FORWARD(int, orvoctl_shutdown, (void), ())
ORVO_FORWARD(void, orvoctl_free, (void *memory), (memory))
ORVO_FORWARD(int, orvoctl_set_screen_depth, (int bits), (bits))
ORVO_FORWARD(int, orvoctl_host_destroy, (orvoctl_host host), (host))
ORVO_FORWARD(int, orvoctl_host_set_title, (orvoctl_host host, const char *title), (host, title))
ORVO_FORWARD(int, orvoctl_host_set_input, (orvoctl_host host, orvoctl_input_fn callback, void *user),
             (host, callback, user))
ORVO_FORWARD(int, orvoctl_set_user_mode, (orvoctl_control control, int user_mode), (control, user_mode))
ORVO_FORWARD(void, orvoctl_variant_clear, (orvoctl_variant * variant), (variant))
ORVO_FORWARD(int, orvoctl_set_event_callback, (orvoctl_control control, orvoctl_event_fn callback, void *user),
             (control, callback, user))
ORVO_FORWARD(int, orvoctl_save_text, (orvoctl_control control, char **text, size_t *length), (control, text, length))
ORVO_FORWARD(int, orvoctl_advance, (uint32_t ms), (ms))
ORVO_FORWARD(int, orvoctl_run, (void), ())
ORVO_FORWARD(int, orvoctl_quit, (void), ())
ORVO_FORWARD(int, orvoctl_now, (uint64_t * ms), (ms))
ORVO_FORWARD(int, orvoctl_snapshot_png, (orvoctl_control control, const char *path), (control, path))
ORVO_FORWARD(int, orvoctl_send_message,
             (orvoctl_control control, uint32_t message, uintptr_t wparam, intptr_t lparam, intptr_t *answer),
             (control, message, wparam, lparam, answer))
ORVO_FORWARD(int, orvoctl_host_create,
             (int32_t width, int32_t height, const char *title, unsigned flags, orvoctl_host *host),
             (width, height, title, flags, host))
ORVO_FORWARD(int, orvoctl_control_create,
             (orvoctl_host host, const char *progid, int32_t x, int32_t y, int32_t width, int32_t height,
              unsigned flags, orvoctl_control *control),
             (host, progid, x, y, width, height, flags, control))
ORVO_FORWARD(int, orvoctl_describe,
             (orvoctl_control control, const char *name, orvoctl_member *member, uint16_t *param_types,
              size_t capacity, size_t *count),
             (control, name, member, param_types, capacity, count))
ORVO_FORWARD(int, orvoctl_get,
             (orvoctl_control control, const char *name, const orvoctl_variant *indices, size_t count,
              orvoctl_variant *result, orvoctl_exception *exception),
             (control, name, indices, count, result, exception))
ORVO_FORWARD(int, orvoctl_put,
             (orvoctl_control control, const char *name, const orvoctl_variant *value,
              orvoctl_exception *exception),
             (control, name, value, exception))
ORVO_FORWARD(int, orvoctl_call,
             (orvoctl_control control, const char *name, const orvoctl_variant *args, size_t count,
              orvoctl_variant *result, orvoctl_exception *exception),
             (control, name, args, count, result, exception))
ORVO_FORWARD(int, orvoctl_load_text,
             (orvoctl_control control, const char *text, size_t length, orvoctl_exception *exception),
             (control, text, length, exception))
