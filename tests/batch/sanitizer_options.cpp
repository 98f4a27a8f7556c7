// Leak checking of the auto acquire control tests: memory that SANE (libsane and the
// test backend it loads) allocates while listing devices and never frees,
// whatever the frontend does, is not ours to report; nor is the buffer of
// the backend's reader thread when the process ends before that thread has
// seen its cancel (nothing else in these tests starts threads).  The backend is built
// without frame pointers, so leaks are unwound the slow way to reach
// libsane's frames.
extern "C" {
__attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
    return "leak:libsane.so\nleak:start_thread\n";
}
__attribute__((visibility("default"), used)) const char *__lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
}
