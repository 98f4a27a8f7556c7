/* first_present.c - preloaded into `orvo play` by bench/movie.sh: notes, in
 * the file named by ORVO_BENCH_PRESENT_LOG, the wall-clock time (ns since
 * the epoch) of the first window update whose centre pixel is coloured,
 * that is the first update showing the benchmark movie's red centre rather
 * than the black stage or the grey bars.  Whole-window updates and updates
 * of rectangles are both watched.  Then passes every call on to SDL, looked
 * up by name: `orvo play` loads SDL with its module, out of RTLD_NEXT's
 * reach. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int noted;

static void *sdl(void) { return dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD); }

static void note(SDL_Window *window) {
    static SDL_Surface *(*surfaceOf)(SDL_Window *);
    if (noted) return;
    if (!surfaceOf) surfaceOf = (SDL_Surface * (*)(SDL_Window *)) dlsym(sdl(), "SDL_GetWindowSurface");
    SDL_Surface *surface = surfaceOf(window);
    if (!surface || surface->format->BytesPerPixel != 4) return;
    const Uint8 *p = (const Uint8 *)surface->pixels + (size_t)surface->pitch * (surface->h / 2) + 4 * (surface->w / 2);
    int low = p[0], high = p[0];
    for (int i = 1; i < 3; ++i) {
        if (p[i] < low) low = p[i];
        if (p[i] > high) high = p[i];
    }
    if (high - low <= 96) return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char *log = getenv("ORVO_BENCH_PRESENT_LOG");
    FILE *out = log ? fopen(log, "w") : NULL;
    if (out) {
        fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        fclose(out);
    }
    noted = 1;
}

int SDL_UpdateWindowSurface(SDL_Window *window) {
    static int (*next)(SDL_Window *);
    if (!next) next = (int (*)(SDL_Window *))dlsym(sdl(), "SDL_UpdateWindowSurface");
    note(window);
    return next(window);
}

int SDL_UpdateWindowSurfaceRects(SDL_Window *window, const SDL_Rect *rects, int count) {
    static int (*next)(SDL_Window *, const SDL_Rect *, int);
    if (!next) next = (int (*)(SDL_Window *, const SDL_Rect *, int))dlsym(sdl(), "SDL_UpdateWindowSurfaceRects");
    note(window);
    return next(window, rects, count);
}
