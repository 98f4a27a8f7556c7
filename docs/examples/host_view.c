/* host_view.c - host the image view control from C and save what it shows.
 *
 *   host_view PICTURE OUT.png [ZOOM]
 *
 * Builds against liborvoctl (and liborvocore, which it links):
 *   cc -std=c99 host_view.c -lorvoctl -lorvocore -o host_view
 */
#include <stdio.h>
#include <stdlib.h>

#include <orvo/orvoctl.h>

/* Prints each event the control fires: ReadyStateChange, Error, ... */
static void on_event(void *user, orvoctl_control control, int32_t dispid, const char *name,
                     orvoctl_variant *args, size_t count) {
    (void)user;
    (void)control;
    (void)args;
    printf("event %s (%d), %u arguments\n", name, (int)dispid, (unsigned)count);
}

static int fail(const char *what, int code, const orvoctl_exception *error) {
    fprintf(stderr, "host_view: %s: %s", what, orvoctl_error_text(code));
    if (code == ORVOCTL_E_EXCEPTION && error != NULL)
        fprintf(stderr, " (0x%08X %s)", (unsigned)error->scode, error->description);
    fputc('\n', stderr);
    orvoctl_shutdown();
    return 1;
}

int main(int argc, char **argv) {
    orvoctl_host host;
    orvoctl_control view;
    orvoctl_variant value, width;
    orvoctl_exception error;
    int code;

    if (argc < 3) {
        fprintf(stderr, "usage: host_view PICTURE OUT.png [ZOOM]\n");
        return 2;
    }
    /* A virtual clock: time moves only when the program advances it. */
    code = orvoctl_init(ORVOCTL_VERSION, 0);
    if (code != ORVOCTL_OK) return fail("init", code, NULL);
    /* A headless 320x240 window with the control filling it. */
    code = orvoctl_host_create(320, 240, "host_view", 0, &host);
    if (code != ORVOCTL_OK) return fail("host window", code, NULL);
    code = orvoctl_control_create(host, "ORVOVIEW.ImgViewCtrl.1", 0, 0, 0, 0, 0, &view);
    if (code != ORVOCTL_OK) return fail("ORVOVIEW.ImgViewCtrl.1", code, NULL);
    orvoctl_set_event_callback(view, on_event, NULL);

    if (argc > 3) {
        /* Zoom is a percentage of the fitted size while Stretch is on. */
        value.type = ORVOCTL_VT_I4;
        value.value.i4 = atoi(argv[3]);
        code = orvoctl_put(view, "Zoom", &value, &error);
        if (code != ORVOCTL_OK) return fail("Zoom", code, &error);
    }
    /* Setting FileName loads the picture; a missing file is an exception. */
    value.type = ORVOCTL_VT_BSTR;
    value.value.text = argv[1];
    code = orvoctl_put(view, "FileName", &value, &error);
    if (code != ORVOCTL_OK) return fail(argv[1], code, &error);

    code = orvoctl_get(view, "ImageWidth", NULL, 0, &width, &error);
    if (code == ORVOCTL_OK && width.type == ORVOCTL_VT_I4)
        printf("%s is %d pixels wide\n", argv[1], (int)width.value.i4);
    orvoctl_variant_clear(&width);

    /* Let the control's timers run for a second, then save the picture. */
    orvoctl_advance(1000);
    code = orvoctl_snapshot_png(view, argv[2]);
    if (code != ORVOCTL_OK) return fail(argv[2], code, NULL);
    orvoctl_shutdown();
    return 0;
}
