// What a page's fetches leave in the engine's web process, by the addresses
// they are made to: every fetch to an address of its own, as the page once
// fetched each parked block of bytes, or every fetch to one address with the
// block named in its headers, as it does now. Everything else is the
// console's: its web context (engine caches, the memory pressure settings
// under which freed memory is given back), a secure scheme of the program's
// own serving each fetch a short answer, three fetches under way at a time.
//
//   kestrelvane_fetch_addresses an-address-each|one-address [fetches]
//   kestrelvane_fetch_addresses large-answer [rounds]
//
// The first prints the web process's private anonymous memory (what the
// engine counts as its footprint) once the page has made a first thousand
// fetches, and again once it has made them all and a check of the memory
// pressure handler has passed (35 s later), each the median of five samples
// a second apart. bench/fetch_addresses/run runs the two side by side, a
// round at a time.
//
// The second times what an operator waits for on a large command answer:
// 30 MiB taken in as thirty parts of 1 MiB, one after the other, the two
// ways in turn in the same page (the order alternating by round), and
// prints the milliseconds of each.
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/linux/allocator_policy.h"
#include "platform/linux/engine_caches.h"

static const char PAGE[] =
    "<!doctype html><title>0</title><script>\n"
    "const mode = location.hash.slice(1);\n"
    "const each = mode === 'an-address-each';\n"
    "const total = Number(new URLSearchParams(location.search).get('fetches'));\n"
    "const fetchPart = (n) => fetch(each ? `/part/${n}` : '/part/', { cache: 'no-store', headers: { "
    "'Kv-Parked-Ticket': String(n) } })\n"
    "  .then((response) => response.arrayBuffer());\n"
    "// A small picture decoded as the camera's frames are: in a detached picture\n"
    "// element, from an address of its own, then to a bitmap.\n"
    "const still = document.createElement('canvas');\n"
    "still.width = still.height = 16;\n"
    "const dataAddress = still.toDataURL('image/jpeg');\n"
    "const jpeg = Uint8Array.from(atob(dataAddress.slice(dataAddress.indexOf(',') + 1)), (c) => c.charCodeAt(0));\n"
    "const decodePicture = async (n) => {\n"
    "  const blob = mode.startsWith('blob-');\n"
    "  const address = blob ? URL.createObjectURL(new Blob([jpeg], { type: 'image/jpeg' })) : `${dataAddress}#${n}`;\n"
    "  const image = new (loader(n).Image)();\n"
    "  image.src = address;\n"
    "  try { await image.decode(); (await createImageBitmap(image)).close(); }\n"
    "  finally { image.removeAttribute('src'); if (blob) URL.revokeObjectURL(address); }\n"
    "};\n"
    "// The same picture fetched from an address of its own, its bytes read;\n"
    "// '-in-frames': by a blank frame's document, a new frame every 4998 (between\n"
    "// steps: a frame taken away with fetches under way would strand them).\n"
    "let frame = null;\n"
    "const loader = (n) => {\n"
    "  if (!mode.endsWith('-in-frames')) return window;\n"
    "  if (frame === null || n % 4998 === 0) {\n"
    "    frame?.remove();\n"
    "    frame = document.createElement('iframe');\n"
    "    frame.hidden = true;\n"
    "    document.documentElement.append(frame);\n"
    "  }\n"
    "  return frame.contentWindow;\n"
    "};\n"
    "const fetchPicture = async (n) => {\n"
    "  const blob = mode.startsWith('blob-');\n"
    "  const address = blob ? URL.createObjectURL(new Blob([jpeg], { type: 'image/jpeg' })) : `${dataAddress}#${n}`;\n"
    "  try { await (await loader(n).fetch(address)).arrayBuffer(); } finally { if (blob) URL.revokeObjectURL(address); }\n"
    "};\n"
    "const ask = mode.includes('-images') ? decodePicture : mode.includes('-address-fetches') ? fetchPicture : fetchPart;\n"
    "(async () => {\n"
    "  for (let n = 0; n < total; n += 3) {\n"
    "    await Promise.all([ask(n), ask(n + 1), ask(n + 2)]);\n"
    "    if ((n + 3) % 999 === 0) document.title = String(n + 3);\n"
    "  }\n"
    "  document.title = 'done';\n"
    "})();\n"
    "</script>";

// Thirty parts of 1 MiB, the ways in turn: an address for each part with
// its ticket and offset in the address, or every part from one address
// with both in its headers, as the page's bridge asks for them.
static const char LARGE_PAGE[] =
    "<!doctype html><title>0</title><script>\n"
    "const rounds = Number(new URLSearchParams(location.search).get('rounds'));\n"
    "const part = (each, ticket, at) => fetch(each ? `/large/${ticket}?from=${at}` : '/large/',\n"
    "  each ? { cache: 'no-store' } : { cache: 'no-store', headers: { 'Kv-Parked-Ticket': String(ticket), "
    "'Kv-Parked-From': String(at) } })\n"
    "  .then((response) => response.arrayBuffer());\n"
    "(async () => {\n"
    "  const lines = [];\n"
    "  for (let round = 0; round < rounds; round += 1) {\n"
    "    const times = {};\n"
    "    for (const each of round % 2 ? [false, true] : [true, false]) {\n"
    "      const started = performance.now();\n"
    "      for (let at = 0; at < 30; at += 1) await part(each, round, at << 20);\n"
    "      times[each] = Math.round(performance.now() - started);\n"
    "    }\n"
    "    lines.push(`${times[true]} ${times[false]}`);\n"
    "  }\n"
    "  document.title = 'done ' + lines.join(',');\n"
    "})();\n"
    "</script>";

static char answer[1024];
static char* large_answer;
enum { LARGE_PART = 1 << 20 };

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* type = "text/html";
  GInputStream* body;
  if (strcmp(path, "/page") == 0) body = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, NULL);
  else if (strcmp(path, "/large-page") == 0)
    body = g_memory_input_stream_new_from_data(LARGE_PAGE, sizeof LARGE_PAGE - 1, NULL);
  else {
    type = "application/octet-stream";
    body = strncmp(path, "/large/", 7) == 0 ? g_memory_input_stream_new_from_data(large_answer, LARGE_PART, NULL)
                                            : g_memory_input_stream_new_from_data(answer, sizeof answer, NULL);
  }
  webkit_uri_scheme_request_finish(request, body, -1, type);
  g_object_unref(body);
}

// The engine process of this program whose name starts with `name` (its child).
static long engine_process(const char* wanted) {
  long found = 0;
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  while (proc && (entry = readdir(proc))) {
    const long pid = atol(entry->d_name);
    if (pid <= 0) continue;
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = fopen(path, "r");
    if (!stat) continue;
    const size_t length = fread(line, 1, sizeof line - 1, stat);
    fclose(stat);
    line[length] = '\0';
    const char* end = strrchr(line, ')');
    const char* name = strchr(line, '(');
    char state;
    long parent;
    if (!end || !name || sscanf(end + 2, "%c %ld", &state, &parent) != 2) continue;
    if (parent == getpid() && strncmp(name + 1, wanted, strlen(wanted)) == 0) found = pid;
  }
  if (proc) closedir(proc);
  return found;
}

// Private dirty memory of the process's anonymous mappings (the heap's
// included), in MiB.
static double anonymous_mib(long pid) {
  char path[64], line[512];
  snprintf(path, sizeof path, "/proc/%ld/smaps", pid);
  FILE* smaps = fopen(path, "r");
  if (!smaps) return -1;
  double kib = 0;
  gboolean anonymous = FALSE;
  while (fgets(line, sizeof line, smaps)) {
    unsigned long from, to, offset, inode;
    char permissions[8], device[16], name[256] = "";
    const int fields = sscanf(line, "%lx-%lx %7s %lx %15s %lu %255s", &from, &to, permissions, &offset, device,
                              &inode, name);
    if (fields >= 6) {
      anonymous = fields == 6 || strcmp(name, "[heap]") == 0;
      continue;
    }
    if (anonymous && strncmp(line, "Private_Dirty:", 14) == 0) kib += atof(line + 14);
  }
  fclose(smaps);
  return kib / 1024;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

// The median of five samples a second apart, the main loop running between them.
static double settled_mib(long pid) {
  double samples[5];
  for (int i = 0; i < 5; ++i) {
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (g_get_monotonic_time() < until) g_main_context_iteration(NULL, FALSE), g_usleep(2000);
    samples[i] = anonymous_mib(pid);
  }
  qsort(samples, 5, sizeof samples[0], by_value);
  return samples[2];
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const gboolean large = strcmp(mode, "large-answer") == 0;
  const char* modes[] = {"an-address-each",     "one-address",          "data-address-images",
                         "blob-address-images", "data-address-fetches", "blob-address-fetches",
                         "blob-address-fetches-in-frames", "blob-address-images-in-frames"};
  gboolean known = large;
  for (size_t i = 0; i < G_N_ELEMENTS(modes); ++i) known = known || strcmp(mode, modes[i]) == 0;
  if (!known) {
    fprintf(stderr,
            "usage: %s an-address-each|one-address|data-address-images|blob-address-images|data-address-fetches|"
            "blob-address-fetches [fetches]\n"
            "       %s large-answer [rounds]\n",
            argv[0], argv[0]);
    return 2;
  }
  const long fetches = argc > 2 ? atol(argv[2]) : large ? 5 : 30000;
  memset(answer, 0x5a, sizeof answer);
  large_answer = g_malloc(LARGE_PART);
  memset(large_answer, 0x5a, LARGE_PART);
  kv_choose_allocator_policy();
  kv_choose_engine_collector();
  gtk_init(NULL, NULL);
  WebKitWebContext* context = kv_new_web_context(NULL);
  webkit_web_context_register_uri_scheme(context, "kvbench", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "kvbench");
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gchar* address = large ? g_strdup_printf("kvbench://bench/large-page?rounds=%ld", fetches)
                         : g_strdup_printf("kvbench://bench/page?fetches=%ld#%s", fetches, mode);
  webkit_web_view_load_uri(view, address);
  g_free(address);

  double first = -1, first_network = -1;
  const gint64 started = g_get_monotonic_time();
  for (;;) {
    g_main_context_iteration(NULL, TRUE);
    const char* title = webkit_web_view_get_title(view);
    if (!title) continue;
    if (large && strncmp(title, "done ", 5) == 0) {
      gchar** rounds = g_strsplit(title + 5, ",", -1);
      for (int i = 0; rounds[i]; ++i) {
        long each = 0, one = 0;
        if (sscanf(rounds[i], "%ld %ld", &each, &one) == 2)
          printf("large-answer     round %d  30 MiB in parts of 1 MiB: an address each %6ld ms, one address %6ld ms\n",
                 i + 1, each, one);
      }
      g_strfreev(rounds);
      return 0;
    }
    if (first < 0 && strcmp(title, "999") == 0) {
      first = settled_mib(engine_process("WebKitWebProces"));
      first_network = settled_mib(engine_process("WebKitNetworkPr"));
    }
    if (strcmp(title, "done") == 0) break;
  }
  const double seconds = (g_get_monotonic_time() - started) / 1e6;
  const gint64 until = g_get_monotonic_time() + 35 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) g_main_context_iteration(NULL, FALSE), g_usleep(5000);
  const double last = settled_mib(engine_process("WebKitWebProces"));
  const double last_network = settled_mib(engine_process("WebKitNetworkPr"));
  printf("%-16s %7ld fetches in %5.0f s  network process %+6.1f MiB  web process %6.1f MiB after 999, %6.1f MiB at the "
         "end: %+6.1f MiB\n",
         mode, fetches, seconds, last_network - first_network, first, last, last - first);
  return 0;
}
