/* The host interface used from C (compiled as C99): a control created,
 * a property put and read back, a method with by-reference outputs, the
 * property text saved and freed, an event counted.  Returns 0 when every
 * step does what the header says, else the number of the step that did
 * not. */
#include <string.h>

#include "orvo/orvoctl.h"

/* Declared before its definition so that the function has a prototype in C99. The C++ tests
   declare it extern "C" to call it. */
int orvoctl_test_from_c(const char *progid);

/* Adds the i2 argument of each one-argument "Changed" event into the int that user points at. Any
   other event leaves that int alone. */
static void countEvent(void *user, orvoctl_control control, int32_t dispid, const char *name,
                       orvoctl_variant *args, size_t count) {
    (void)control;
    (void)dispid;
    if (strcmp(name, "Changed") == 0 && count == 1 && args[0].type == ORVOCTL_VT_I2) *(int *)user += args[0].value.i2;
}

int orvoctl_test_from_c(const char *progid) {
    orvoctl_host host = 0;
    orvoctl_control control = 0;
    orvoctl_variant value, result, low, high, outputs[2];
    orvoctl_exception error;
    char *text = NULL;
    size_t length = 0;
    int seen = 0;
    int step = 0;

    /* Steps 1 and 2 return at once because nothing exists yet that would need cleaning up. */
    if (orvoctl_host_create(64, 48, "from C", 0, &host) != ORVOCTL_OK) return 1;
    if (orvoctl_control_create(host, progid, 0, 0, 0, 0, 0, &control) != ORVOCTL_OK) return 2;
    orvoctl_set_event_callback(control, countEvent, &seen);

    memset(&value, 0, sizeof value);
    value.type = ORVOCTL_VT_I4;
    value.value.i4 = 42;
    /* seen is checked right after the put returns, so Changed(42) must be delivered during the put
       itself. */
    if (orvoctl_put(control, "Level", &value, &error) != ORVOCTL_OK || seen != 42) step = 3;

    memset(&result, 0, sizeof result);
    /* The name is read back in lower case, and a value put as i4 comes back as the property's own
       i2. */
    if (!step && (orvoctl_get(control, "level", NULL, 0, &result, &error) != ORVOCTL_OK ||
                  result.type != ORVOCTL_VT_I2 || result.value.i2 != 42))
        step = 4;

    memset(&low, 0, sizeof low);
    memset(&high, 0, sizeof high);
    /* GetRange writes its two outputs through by-reference variants that point at low and high. */
    outputs[0].type = ORVOCTL_VT_BYREF;
    outputs[0].value.ref = &low;
    outputs[1].type = ORVOCTL_VT_BYREF;
    outputs[1].value.ref = &high;
    if (!step && (orvoctl_call(control, "GetRange", outputs, 2, &result, &error) != ORVOCTL_OK ||
                  result.type != ORVOCTL_VT_BOOL || !result.value.b || high.type != ORVOCTL_VT_BSTR ||
                  strcmp(high.value.text, "hundred") != 0))
        step = 5;
    /* These are cleared whatever the outcome of step 5, since the call may have filled them even
       when a check failed. */
    orvoctl_variant_clear(&high);
    orvoctl_variant_clear(&low);
    orvoctl_variant_clear(&result);

    value.value.i4 = 101;
    /* 101 is past Level's range, so the put must fail with an exception carrying this scode. */
    if (!step && (orvoctl_put(control, "Level", &value, &error) != ORVOCTL_E_EXCEPTION ||
                  error.scode != 0x800A017Cu))
        step = 6;

    if (!step && (orvoctl_save_text(control, &text, &length) != ORVOCTL_OK || text == NULL ||
                  strstr(text, "Level = i2 42") == NULL || strlen(text) != length))
        step = 7;
    /* The saved text is freed on every path, whether or not step 7 passed. */
    orvoctl_free(text);

    /* Each later step keeps the first failure recorded. Once destroyed, the control's handle must
       be refused with ORVOCTL_E_HANDLE. */
    if (orvoctl_control_destroy(control) != ORVOCTL_OK && !step) step = 8;
    if (orvoctl_get(control, "Level", NULL, 0, &result, &error) != ORVOCTL_E_HANDLE && !step) step = 9;
    if (orvoctl_host_destroy(host) != ORVOCTL_OK && !step) step = 10;
    /* The result is 0 only when no step recorded a failure. */
    return step;
}
