/* Watches the screen for a program's first visible frame: prints the wall-clock time (Unix ms)
   at which a top-level window with the given title became viewable ("mapped MS") and at which
   a pixel inside it first differed from the screen as it was before the program started
   ("painted MS"). A transparent window that is mapped but has drawn nothing leaves the
   composited screen unchanged, so only a real frame counts.

     first_frame TITLE [TIMEOUT_MS]

   Prints "ready" once it has taken the picture of the screen to compare with; the program may
   be started from then on. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A window can go between two requests; that is no reason to stop watching. */
static int ignore_error(Display* dpy, XErrorEvent* event) {
    (void)dpy;
    (void)event;
    return 0;
}

/* With FIRST_FRAME_DUMP set, the first frame's window area is written there as a PPM picture. */
static void dump(XImage* image, const char* path) {
    FILE* f = fopen(path, "wb");
    if (f == NULL)
        return;
    fprintf(f, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8),
                                    (unsigned char)p};
            fwrite(rgb, 1, 3, f);
        }
    }
    fclose(f);
}

static int has_title(Display* dpy, Window w, const char* title) {
    char* name = NULL;
    int match = 0;
    if (XFetchName(dpy, w, &name) && name != NULL) {
        match = strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

/* The first viewable top-level window with this title, with its rectangle on the screen. */
static int find_window(Display* dpy, Window root, const char* title, XWindowAttributes* out) {
    Window parent, *children = NULL;
    unsigned int n = 0;
    int found = 0;
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable)
            continue;
        if (has_title(dpy, children[i], title)) {
            *out = attrs;
            found = 1;
        }
    }
    if (children != NULL)
        XFree(children);
    return found;
}

static int changed(Display* dpy, Window root, XImage* before, const XWindowAttributes* w,
                   int screen_w, int screen_h) {
    int x0 = w->x < 0 ? 0 : w->x, y0 = w->y < 0 ? 0 : w->y;
    int x1 = w->x + w->width, y1 = w->y + w->height;
    if (x1 > screen_w)
        x1 = screen_w;
    if (y1 > screen_h)
        y1 = screen_h;
    if (x1 <= x0 || y1 <= y0)
        return 0;
    XImage* now =
        XGetImage(dpy, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
    if (now == NULL)
        return 0;
    int diff = 0;
    for (int y = 0; y < y1 - y0 && !diff; ++y) {
        for (int x = 0; x < x1 - x0; ++x) {
            if ((XGetPixel(now, x, y) & 0xffffff) !=
                (XGetPixel(before, x0 + x, y0 + y) & 0xffffff)) {
                diff = 1;
                break;
            }
        }
    }
    const char* path = getenv("FIRST_FRAME_DUMP");
    if (diff && path != NULL)
        dump(now, path);
    XDestroyImage(now);
    return diff;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: first_frame TITLE [TIMEOUT_MS]\n");
        return 2;
    }
    const char* title = argv[1];
    long long timeout = argc > 2 ? atoll(argv[2]) : 30000;
    Display* dpy = XOpenDisplay(NULL);
    if (dpy == NULL) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    Window root = DefaultRootWindow(dpy);
    int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    /* A compositor repaints the desktop only where something changed: cover the whole screen for
       a moment so that what it shows everywhere is its own desktop, as under a new window. */
    XSetWindowAttributes cover_attrs;
    cover_attrs.override_redirect = True;
    Window cover = XCreateWindow(dpy, root, 0, 0, (unsigned)sw, (unsigned)sh, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &cover_attrs);
    struct timespec settle = {0, 150 * 1000 * 1000};
    XMapWindow(dpy, cover);
    XSync(dpy, False);
    nanosleep(&settle, NULL);
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    nanosleep(&settle, NULL);
    XImage* before = XGetImage(dpy, root, 0, 0, (unsigned)sw, (unsigned)sh, AllPlanes, ZPixmap);
    if (before == NULL)
        return 1;
    printf("ready\n");
    fflush(stdout);

    long long end = now_ms() + timeout, mapped = 0;
    struct timespec pause = {0, 2 * 1000 * 1000};
    while (now_ms() < end) {
        XWindowAttributes attrs;
        if (find_window(dpy, root, title, &attrs)) {
            if (mapped == 0) {
                mapped = now_ms();
                printf("mapped %lld\n", mapped);
                fflush(stdout);
            }
            if (changed(dpy, root, before, &attrs, sw, sh)) {
                printf("painted %lld %dx%d+%d+%d\n", now_ms(), attrs.width, attrs.height, attrs.x,
                       attrs.y);
                fflush(stdout);
                return 0;
            }
        }
        nanosleep(&pause, NULL);
    }
    printf("timeout\n");
    return 1;
}
