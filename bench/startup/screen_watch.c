// Watches the X display for what a program's window shows, as an operator
// would see it: the first moment its web view's area holds anything but one
// plain colour. It finds the window by the process id that GTK stores on it
// (_NET_WM_PID), asks the X server to report every change of the window's
// pixels (XDamage) and reads the area back after each batch of changes, so
// the time is the time the pixels were on screen, not the time a page
// believed it had painted.
//
//   kestrelvane_screen_watch <pid> <top rows to skip> <timeout s>
//
// Lines on standard output, times in milliseconds since the epoch:
//   mapped <time> <width> <height>   the window is on screen (its client size)
//   plain <time> <rrggbb> <from>     the area became one plain colour
//   content <time> <rrggbb> <from>   the area first holds content: pixels that
//                                    differ from its plain colour (given)
// For "plain" and "content" the change happened between <from> (the X
// server's time of the first change the read took in) and <time> (when the
// read was asked for): the area was on screen at <time> at the latest.
//   timeout <time>                   nothing of the kind within the timeout
//   gone <time>                      the window went away first
// It ends after "content" or "timeout". The rows skipped are the window's
// own title bar (the web view fills the rest).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// Pixels that differ from the area's plain colour by less than this (sum over
// the three channels) still count as that colour: smoothing at an edge of the
// area is no content.
enum { COLOUR_TOLERANCE = 24, CONTENT_PIXELS = 16 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The X server stamps its events in milliseconds of the machine's monotonic
// clock (32 bits, wrapping): placed on the wall clock here.
static double server_time_ms(Time stamp) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const unsigned long now = (unsigned long)t.tv_sec * 1000UL + (unsigned long)t.tv_nsec / 1000000UL;
  const double ago = (double)((now - stamp) & 0xffffffffUL);
  return now_ms() - ago;
}

static long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count;
  unsigned long left;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data && type == XA_CARDINAL && format == 32 && count == 1) {
    pid = (long)*(unsigned long*)data;
  }
  if (data) XFree(data);
  return pid;
}

// The viewable window of the process, searched through the whole tree (the
// window manager puts each client window inside a frame of its own).
static Window find_window(Display* display, Window parent, long pid, Atom pid_atom) {
  Window root;
  Window up;
  Window* children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; i++) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (window_pid(display, children[i], pid_atom) == pid && attributes.width > 1 && attributes.height > 1) {
      found = children[i];
    } else {
      found = find_window(display, children[i], pid, pid_atom);
    }
  }
  if (children) XFree(children);
  return found;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;  // windows come and go while the tree is searched
}

static unsigned long rgb(XImage* image, int x, int y) {
  unsigned long pixel;
  if (image->bits_per_pixel == 32) {
    pixel = *(const unsigned int*)(image->data + (long)y * image->bytes_per_line + (long)x * 4);
  } else {
    pixel = XGetPixel(image, x, y);
  }
  return ((pixel & image->red_mask) >> 16 & 0xff) << 16 | ((pixel & image->green_mask) >> 8 & 0xff) << 8 |
         (pixel & image->blue_mask & 0xff);
}

static int distance(unsigned long a, unsigned long b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) d += abs((int)(a >> shift & 0xff) - (int)(b >> shift & 0xff));
  return d;
}

// The area's plain colour is the most common of a few samples spread over
// it; content is a count of pixels that differ from it (counted up to the
// threshold only: beyond it the answer is known).
static long differing_pixels(XImage* image, unsigned long* plain) {
  enum { SAMPLES = 9 };
  unsigned long samples[SAMPLES];
  for (int i = 0; i < SAMPLES; i++) {
    samples[i] = rgb(image, (int)((long)image->width * (1 + i % 3 * 2) / 6), (int)((long)image->height * (1 + i / 3 * 2) / 6));
  }
  int best = 0;
  int best_votes = 0;
  for (int i = 0; i < SAMPLES; i++) {
    int votes = 0;
    for (int j = 0; j < SAMPLES; j++) votes += distance(samples[i], samples[j]) < COLOUR_TOLERANCE;
    if (votes > best_votes) {
      best = i;
      best_votes = votes;
    }
  }
  *plain = samples[best];
  long differing = 0;
  for (int y = 0; y < image->height && differing < CONTENT_PIXELS; y++) {
    for (int x = 0; x < image->width; x++) differing += distance(rgb(image, x, y), *plain) >= COLOUR_TOLERANCE;
  }
  return differing;
}

// Reads the window's pixels through shared memory where the server offers
// it: one copy inside the server instead of megabytes through the socket.
// The segment is made (and its pages touched) for the whole screen before the
// program's window exists, so that even the first read is quick and each
// change is seen soon after it happened.
typedef struct {
  XShmSegmentInfo segment;
  size_t size;
  int shared;
} Reader;

static void reader_init(Display* display, Reader* reader) {
  reader->shared = 0;
  if (!XShmQueryExtension(display)) return;
  Screen* screen = DefaultScreenOfDisplay(display);
  XImage* probe = XShmCreateImage(display, DefaultVisualOfScreen(screen), (unsigned)DefaultDepthOfScreen(screen),
                                  ZPixmap, NULL, &reader->segment, (unsigned)WidthOfScreen(screen),
                                  (unsigned)HeightOfScreen(screen));
  if (!probe) return;
  reader->size = (size_t)probe->bytes_per_line * (size_t)probe->height;
  reader->segment.shmid = shmget(IPC_PRIVATE, reader->size, IPC_CREAT | 0600);
  if (reader->segment.shmid < 0) {
    XDestroyImage(probe);
    return;
  }
  reader->segment.shmaddr = probe->data = shmat(reader->segment.shmid, NULL, 0);
  reader->segment.readOnly = False;
  memset(reader->segment.shmaddr, 0, reader->size);
  XShmAttach(display, &reader->segment);
  // The server's side of the pages is touched too.
  XShmGetImage(display, DefaultRootWindow(display), probe, 0, 0, AllPlanes);
  XSync(display, False);
  // Removed now; it lives on until both sides detach.
  shmctl(reader->segment.shmid, IPC_RMID, NULL);
  probe->data = NULL;
  XDestroyImage(probe);
  reader->shared = 1;
}

static XImage* read_area(Display* display, Window window, const XWindowAttributes* attributes, int top,
                         Reader* reader) {
  const unsigned width = (unsigned)attributes->width;
  const unsigned height = (unsigned)(attributes->height - top);
  if (reader->shared) {
    XImage* image = XShmCreateImage(display, attributes->visual, (unsigned)attributes->depth, ZPixmap,
                                    reader->segment.shmaddr, &reader->segment, width, height);
    if (image && (size_t)image->bytes_per_line * height <= reader->size &&
        XShmGetImage(display, window, image, 0, top, AllPlanes)) {
      return image;
    }
    if (image) {
      image->data = NULL;
      XDestroyImage(image);
    }
  }
  return XGetImage(display, window, 0, top, width, height, AllPlanes, ZPixmap);
}

static void release_area(XImage* image, const Reader* reader) {
  if (reader->shared && image->data == reader->segment.shmaddr) image->data = NULL;
  XDestroyImage(image);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <pid> <top rows to skip> <timeout s>\n", argv[0]);
    return 2;
  }
  const long pid = atol(argv[1]);
  const int skip = atoi(argv[2]);
  const double deadline = now_ms() + atof(argv[3]) * 1000.0;
  setvbuf(stdout, NULL, _IOLBF, 0);

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  int damage_event;
  int damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Reader reader;
  reader_init(display, &reader);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);

  Window window = None;
  while (window == None) {
    if (now_ms() > deadline) {
      printf("timeout %.1f\n", now_ms());
      return 0;
    }
    window = find_window(display, DefaultRootWindow(display), pid, pid_atom);
    if (window == None) {
      struct timespec pause = {0, 2 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  printf("mapped %.1f %d %d\n", now_ms(), attributes.width, attributes.height);
  const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  XSync(display, False);

  unsigned long last_plain = (unsigned long)-1;
  // The batch of changes a read takes in happened between the first change's
  // report (the server's own time of it) and the read's request.
  double changed_from = now_ms();
  double changed_by = changed_from;
  // What a new window shows before its program first draws into it is left
  // over from what it covers: content counts only once the program drew.
  int drawn = 0;
  for (;;) {
    // Look at the area as it is now, then wait for the next change.
    if (!XGetWindowAttributes(display, window, &attributes)) {
      printf("gone %.1f\n", now_ms());
      return 0;
    }
    const int top = skip < attributes.height - 1 ? skip : 0;
    XImage* image = read_area(display, window, &attributes, top, &reader);
    if (image) {
      unsigned long plain;
      const long differing = differing_pixels(image, &plain);
      release_area(image, &reader);
      if (drawn && differing >= CONTENT_PIXELS) {
        printf("content %.1f %06lx %.1f\n", changed_by, plain, changed_from);
        return 0;
      }
      if (drawn && plain != last_plain) {
        printf("plain %.1f %06lx %.1f\n", changed_by, plain, changed_from);
        last_plain = plain;
      }
    }
    for (;;) {
      const double left = deadline - now_ms();
      if (left <= 0) {
        printf("timeout %.1f\n", now_ms());
        return 0;
      }
      if (!XPending(display)) {
        struct pollfd wait = {ConnectionNumber(display), POLLIN, 0};
        poll(&wait, 1, (int)(left < 100 ? left + 1 : 100));
        if (!XPending(display)) continue;
      }
      drawn = 1;
      changed_from = -1;
      // Every change reported so far is taken in by the one read above.
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damage_event + XDamageNotify && changed_from < 0) {
          changed_from = server_time_ms(((XDamageNotifyEvent*)&event)->timestamp);
        }
      }
      // Cleared before the read, so that a change during the read is reported again.
      XDamageSubtract(display, damage, None, None);
      changed_by = now_ms();
      if (changed_from < 0 || changed_from > changed_by) changed_from = changed_by;
      break;
    }
  }
}
