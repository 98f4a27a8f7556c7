/*
 * ORVOCTL: hosting the suite's controls from any Linux program, in C.
 *
 * A program initialises the library once, makes host windows (real
 * top-level windows shown through the display backend, or headless ones
 * that only exist in memory), creates controls in them by ProgID, talks to
 * them by member name or DISPID with tagged variants, receives their events
 * through a callback, saves and loads their properties as text, runs the
 * message loop (on a virtual clock that moves only when told to, or on the
 * real one) and renders what a control's window shows into a packed bitmap
 * or a PNG file.
 *
 * Conventions of every call:
 *  - each returns an ORVOCTL_* code: ORVOCTL_OK (0) or a negative error;
 *    nothing else crosses the boundary (no exceptions, no C++ types);
 *  - hosts and controls are 32-bit handles from a table; a destroyed or
 *    unknown handle is refused with ORVOCTL_E_HANDLE, never dereferenced;
 *  - text is UTF-8; text passed in is borrowed for the call only; text and
 *    blocks handed out belong to the caller, who frees each as its
 *    function says (orvoctl_free, orvoctl_variant_clear, GlobalFree);
 *  - everything runs on the thread that called orvoctl_init, the thread of
 *    every window and control (events and input callbacks arrive on it,
 *    inside the calls that pump messages or invoke members); the library is
 *    not to be called from other threads;
 *  - global memory handles (HGLOBAL) are those of orvo/globalmem.h,
 *    implemented by liborvocore, which this library links: a program that
 *    allocates blocks for a control links -lorvocore as well.
 */
#ifndef ORVO_ORVOCTL_H
#define ORVO_ORVOCTL_H

#include <stddef.h>
#include <stdint.h>

#include "orvo/globalmem.h"

#if defined(__GNUC__)
#define ORVOCTL_EXPORT __attribute__((visibility("default")))
#else
#define ORVOCTL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- versions ------------------------------------------------------------ */

/* The interface this header describes: major.minor.  A library accepts a
 * caller built against the same major version and a minor version not
 * above its own. */
#define ORVOCTL_VERSION_MAJOR 1
#define ORVOCTL_VERSION_MINOR 0
#define ORVOCTL_VERSION ((ORVOCTL_VERSION_MAJOR << 16) | ORVOCTL_VERSION_MINOR)

/* The version of the library the program runs with (ORVOCTL_VERSION's
 * form).  Callable before orvoctl_init. */
ORVOCTL_EXPORT uint32_t orvoctl_version(void);

/* --- error codes -------------------------------------------------------- */

#define ORVOCTL_OK 0
#define ORVOCTL_E_ARGUMENT (-1)      /* a null, empty or out-of-range argument */
#define ORVOCTL_E_VERSION (-2)       /* the caller needs a newer or another major version */
#define ORVOCTL_E_STATE (-3)         /* not initialised, initialised twice, or not in this clock mode */
#define ORVOCTL_E_NO_MEMORY (-4)
#define ORVOCTL_E_NO_DISPLAY (-5)    /* a real window was asked for and no display opens */
#define ORVOCTL_E_CLASS (-6)         /* no control class registered under that ProgID or CLSID */
#define ORVOCTL_E_WINDOW (-7)        /* a window could not be made */
#define ORVOCTL_E_HANDLE (-8)        /* not a live host or control */
#define ORVOCTL_E_MEMBER (-9)        /* no member of that name or DISPID (or a put to a method) */
#define ORVOCTL_E_EXCEPTION (-10)    /* the control raised an error: see the exception */
#define ORVOCTL_E_TYPE (-11)         /* an argument does not convert to the member's type */
#define ORVOCTL_E_PARAM_COUNT (-12)  /* the member takes another number of arguments */
#define ORVOCTL_E_OVERFLOW (-13)     /* an argument is outside the member's type */
#define ORVOCTL_E_FORMAT (-14)       /* property bag text that does not read */
#define ORVOCTL_E_FILE (-15)         /* a file could not be written (errno holds the cause) */
#define ORVOCTL_E_FAILED (-16)       /* the control failed otherwise (see the exception's scode) */
#define ORVOCTL_E_QUIT (-17)         /* the message loop was asked to quit */

/* A short English text for a code ("no such member"); never null, static. */
ORVOCTL_EXPORT const char *orvoctl_error_text(int code);

/* --- the library --------------------------------------------------------- */

/* Flags of orvoctl_init. */
#define ORVOCTL_INIT_REAL_CLOCK 0x1u /* time passes by itself; else a virtual clock moved by orvoctl_advance */
#define ORVOCTL_INIT_DISPLAY 0x2u    /* real windows through SDL2 (X11 or Wayland) */

/* Starts the library on the calling thread: registers the suite's control
 * classes, installs the clock, opens the display when asked.  `version` is
 * ORVOCTL_VERSION as the caller was built.  Returns ORVOCTL_E_VERSION for a
 * version this library cannot serve, ORVOCTL_E_STATE when already started,
 * ORVOCTL_E_NO_DISPLAY when ORVOCTL_INIT_DISPLAY was given and no display
 * opens (nothing is then started). */
ORVOCTL_EXPORT int orvoctl_init(uint32_t version, unsigned flags);

/* Destroys every control and host still alive and stops the library; it may
 * be started again.  ORVOCTL_E_STATE when not started, or when called from
 * inside a callback. */
ORVOCTL_EXPORT int orvoctl_shutdown(void);

/* Frees text the library handed out (orvoctl_save_text); null is
 * accepted. */
ORVOCTL_EXPORT void orvoctl_free(void *memory);

/* The screen's bits per pixel that painting emulates from now on: 8, 16, 24
 * (the default) or 32.  An 8-bit screen draws through the realised palette;
 * controls read the depth when they paint. */
ORVOCTL_EXPORT int orvoctl_set_screen_depth(int bits_per_pixel);

/* --- host windows -------------------------------------------------------- */

typedef uint32_t orvoctl_host;
typedef uint32_t orvoctl_control;

/* Flags of orvoctl_host_create. */
#define ORVOCTL_HOST_SHOW 0x1u /* show the window on the display (needs ORVOCTL_INIT_DISPLAY) */

/* A top-level window whose client area is width x height pixels (1 to
 * 16384 each), titled `title` (may be null).  Without ORVOCTL_HOST_SHOW it
 * is headless: painted and rendered, never shown. */
ORVOCTL_EXPORT int orvoctl_host_create(int32_t width, int32_t height, const char *title, unsigned flags,
                                       orvoctl_host *host);
/* Destroys the window and the controls in it. */
ORVOCTL_EXPORT int orvoctl_host_destroy(orvoctl_host host);
ORVOCTL_EXPORT int orvoctl_host_set_title(orvoctl_host host, const char *title);
/* Resizes the client area; controls that fill it follow. */
ORVOCTL_EXPORT int orvoctl_host_resize(orvoctl_host host, int32_t width, int32_t height);

/* Window messages of input that reach a host window, with their Win32
 * numbers: the input callback sees them first. */
#define ORVOCTL_MSG_CLOSE 0x0010u    /* the user closed the window */
#define ORVOCTL_MSG_KEYDOWN 0x0100u  /* wparam: the virtual-key code */
#define ORVOCTL_MSG_KEYUP 0x0101u
#define ORVOCTL_MSG_CHAR 0x0102u     /* wparam: the character */
#define ORVOCTL_MSG_MOUSEWHEEL 0x020Au /* high word of wparam: signed delta, 120 a notch */

/* Called for each message of input to the host's window (the ones above,
 * and mouse messages in client coordinates).  Returns non-zero when it
 * handled the message; otherwise keys go to the control with the focus (the
 * first control of the host), mouse messages to the control under the
 * pointer, and a close quits the running loop (orvoctl_run returns
 * ORVOCTL_E_QUIT).  Null removes the callback. */
typedef int (*orvoctl_input_fn)(void *user, orvoctl_host host, uint32_t message, uintptr_t wparam,
                                intptr_t lparam);
ORVOCTL_EXPORT int orvoctl_host_set_input(orvoctl_host host, orvoctl_input_fn callback, void *user);

/* --- controls ------------------------------------------------------------- */

/* Flags of orvoctl_control_create. */
#define ORVOCTL_CONTROL_WINDOWLESS 0x1u /* no window of its own: the host forwards its messages and paints it */

/* A new control of the class `progid` ("ORVOVIEW.ImgViewCtrl.1",
 * "ORVOPLAYER.MSPlayCtrl.1", or the version-independent ProgID, or the
 * CLSID) in `host`, at (x, y) with size
 * width x height in the host's client area; width or height 0 fills the
 * client area and follows its size.  The control starts in user mode with
 * its properties at their defaults. */
ORVOCTL_EXPORT int orvoctl_control_create(orvoctl_host host, const char *progid, int32_t x, int32_t y,
                                          int32_t width, int32_t height, unsigned flags,
                                          orvoctl_control *control);
ORVOCTL_EXPORT int orvoctl_control_destroy(orvoctl_control control);

/* The ambient user mode the container answers: non-zero user (run) mode,
 * 0 design mode.  The control is told the ambient property changed. */
ORVOCTL_EXPORT int orvoctl_set_user_mode(orvoctl_control control, int user_mode);

/* --- values ---------------------------------------------------------------- */

/* Tags of orvoctl_variant, with the automation VARTYPE numbers. */
#define ORVOCTL_VT_EMPTY 0
#define ORVOCTL_VT_I2 2
#define ORVOCTL_VT_I4 3
#define ORVOCTL_VT_R4 4
#define ORVOCTL_VT_R8 5
#define ORVOCTL_VT_BSTR 8    /* value.text: UTF-8 */
#define ORVOCTL_VT_BOOL 11   /* value.b: non-zero true */
#define ORVOCTL_VT_HANDLE 20 /* value.handle: a global memory handle or other OLE_HANDLE */
#define ORVOCTL_VT_BYREF 0x4000 /* value.ref: an output the member writes (the caller's variant) */

typedef struct orvoctl_variant {
    uint16_t type;
    union {
        int16_t i2;
        int32_t i4;
        float r4;
        double r8;
        int32_t b;
        int64_t handle;
        const char *text;
        struct orvoctl_variant *ref;
    } value;
} orvoctl_variant;

/* Empties a variant the library filled (a result, an output): frees its
 * text, if any, and sets it to ORVOCTL_VT_EMPTY.  A variant the caller
 * filled with its own text must not be given here. */
ORVOCTL_EXPORT void orvoctl_variant_clear(orvoctl_variant *variant);

/* What a failed call reports: the SCODE (for ORVOCTL_E_EXCEPTION the
 * control's, such as 0x800A017C; for the other invoke failures the
 * dispatch status, such as 0x80020003 for no such member), its
 * description and the module that raised it, cut to fit (whole UTF-8
 * characters). */
typedef struct orvoctl_exception {
    uint32_t scode;
    char description[512];
    char source[64];
} orvoctl_exception;

/* --- dispatch ------------------------------------------------------------ */

#define ORVOCTL_INVOKE_METHOD 1
#define ORVOCTL_INVOKE_GET 2
#define ORVOCTL_INVOKE_PUT 4

/* The DISPID of a member or event name (ASCII case ignored). */
ORVOCTL_EXPORT int orvoctl_dispid(orvoctl_control control, const char *name, int32_t *dispid);

/* What a member takes: its DISPID, whether it is a method, its value type
 * (ORVOCTL_VT_*; a method without value ORVOCTL_VT_EMPTY) and the types of
 * its parameters (a getter's indices, a method's arguments; an output is
 * ORVOCTL_VT_BYREF).  At most `capacity` types are stored; *count receives
 * the full number. */
typedef struct orvoctl_member {
    int32_t dispid;
    int32_t is_method;
    uint16_t type;
    int32_t read_only;
} orvoctl_member;
ORVOCTL_EXPORT int orvoctl_describe(orvoctl_control control, const char *name, orvoctl_member *member,
                                    uint16_t *param_types, size_t capacity, size_t *count);

/* Calls member `dispid` as `kind`: a property get (args: its indices), a
 * put (the indices, then the value) or a method (its arguments in order,
 * outputs as ORVOCTL_VT_BYREF pointing at caller variants set to EMPTY).
 * `result` (may be null) receives a get's or a method's value; clear it and
 * every output with orvoctl_variant_clear.  On any invoke failure
 * `exception` (may be null) is filled.  Events the call causes reach the
 * event callback before it returns. */
ORVOCTL_EXPORT int orvoctl_invoke(orvoctl_control control, int32_t dispid, int kind, const orvoctl_variant *args,
                                  size_t count, orvoctl_variant *result, orvoctl_exception *exception);

/* The same by member name. */
ORVOCTL_EXPORT int orvoctl_get(orvoctl_control control, const char *name, const orvoctl_variant *indices,
                               size_t count, orvoctl_variant *result, orvoctl_exception *exception);
ORVOCTL_EXPORT int orvoctl_put(orvoctl_control control, const char *name, const orvoctl_variant *value,
                               orvoctl_exception *exception);
ORVOCTL_EXPORT int orvoctl_call(orvoctl_control control, const char *name, const orvoctl_variant *args,
                                size_t count, orvoctl_variant *result, orvoctl_exception *exception);

/* --- events ----------------------------------------------------------------- */

/* Called for each event the control fires, with its arguments in
 * declaration order.  The arguments and their text live for the call only;
 * a by-reference argument (ORVOCTL_VT_BYREF: KeyCode, Description,
 * CancelDisplay) may be written through to answer the control (a text
 * written there is copied before the callback's caller goes on).  Null
 * removes the callback. */
typedef void (*orvoctl_event_fn)(void *user, orvoctl_control control, int32_t dispid, const char *name,
                                 orvoctl_variant *args, size_t count);
ORVOCTL_EXPORT int orvoctl_set_event_callback(orvoctl_control control, orvoctl_event_fn callback, void *user);

/* --- persistence ----------------------------------------------------------- */

/* The control's properties in the property bag's text form ("name = value"
 * lines in the control's order).  *text is the caller's (orvoctl_free);
 * *length (may be null) its byte count without the terminating zero. */
ORVOCTL_EXPORT int orvoctl_save_text(orvoctl_control control, char **text, size_t *length);
/* Loads properties from that text form (missing names take their
 * defaults).  ORVOCTL_E_FORMAT with exception->description naming the line
 * for text that does not read; ORVOCTL_E_EXCEPTION when the control raised
 * an error while loading. */
ORVOCTL_EXPORT int orvoctl_load_text(orvoctl_control control, const char *text, size_t length,
                                     orvoctl_exception *exception);

/* --- the message loop ------------------------------------------------------- */

/* Dispatches every message that is ready (posted messages, repaints, timers
 * already due) without waiting or moving the clock. */
ORVOCTL_EXPORT int orvoctl_pump(void);
/* Runs the message loop for `ms` milliseconds: on the virtual clock, time
 * moves to each timer due in that span in turn (timers fire, effects step;
 * a download under way is waited for in real time before the clock moves
 * on); on the real clock, for that long in real time.  ORVOCTL_E_QUIT when
 * a quit arrived (the rest of the span is not run). */
ORVOCTL_EXPORT int orvoctl_advance(uint32_t ms);
/* Runs the message loop until orvoctl_quit, a window's close, or (on the
 * virtual clock) until nothing can ever arrive; returns ORVOCTL_E_QUIT or
 * ORVOCTL_OK respectively. */
ORVOCTL_EXPORT int orvoctl_run(void);
/* Asks the running loop to return. */
ORVOCTL_EXPORT int orvoctl_quit(void);
/* The clock's time in milliseconds. */
ORVOCTL_EXPORT int orvoctl_now(uint64_t *ms);

/* --- pictures --------------------------------------------------------------- */

/* What the control's window shows (its own window with its child windows,
 * or a windowless control's rectangle of the host) after the pending
 * repaints: a 24-bit packed device-independent bitmap (40-byte header,
 * bottom-up rows padded to 4 bytes) in a new movable block that belongs to
 * the caller (GlobalFree). */
ORVOCTL_EXPORT int orvoctl_render(orvoctl_control control, HGLOBAL *dib);
/* The same as a PNG file, written whole or not at all. */
ORVOCTL_EXPORT int orvoctl_snapshot_png(orvoctl_control control, const char *path);

/* --- windows messages --------------------------------------------------------- */

/* Sends a window message to the control (its window, or its windowless
 * message handler) and stores the answer in *answer (may be null). */
ORVOCTL_EXPORT int orvoctl_send_message(orvoctl_control control, uint32_t message, uintptr_t wparam,
                                        intptr_t lparam, intptr_t *answer);

#ifdef __cplusplus
}
#endif

#endif
