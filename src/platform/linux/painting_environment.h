/* How the engine paints on this machine, chosen before any web process
 * starts (they inherit the environment). Plain C, so that the benchmarks'
 * floor program paints exactly as the console does and their figures compare
 * like with like. */
#ifndef KESTRELVANE_PLATFORM_LINUX_PAINTING_ENVIRONMENT_H
#define KESTRELVANE_PLATFORM_LINUX_PAINTING_ENVIRONMENT_H

#include <glib.h>

/* Without a GPU render node the engine's GPU painting runs on Mesa's software
 * rasteriser: every animation frame then costs far more CPU, and its caches
 * more memory, than painting straight on the CPU. A value already set is
 * left alone. */
static inline void kv_choose_painting_environment(void) {
  gboolean render_node = FALSE;
  GDir* dri = g_dir_open("/dev/dri", 0, NULL);
  if (dri) {
    const char* name;
    while ((name = g_dir_read_name(dri)) != NULL) {
      if (g_str_has_prefix(name, "renderD")) render_node = TRUE;
    }
    g_dir_close(dri);
  }
  if (!render_node) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

#endif
