/* How the engine paints on this machine, chosen before any web process
 * starts (they inherit the environment). Plain C, so that the benchmarks'
 * floor program paints exactly as the console does and their figures compare
 * like with like. */
#ifndef KESTRELVANE_PLATFORM_LINUX_PAINTING_ENVIRONMENT_H
#define KESTRELVANE_PLATFORM_LINUX_PAINTING_ENVIRONMENT_H

#include <glib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* The engine features set for painting, as "Name=1,Other=0". Kept in the
 * environment so that whoever inspects a web process (the benchmarks do) sees
 * the whole choice there. */
#define KV_PAINTING_FEATURES "KV_PAINTING_FEATURES"
/* Whether the engine paints on the CPU. */
#define KV_CPU_RENDERING_VARIABLE "WEBKIT_SKIA_ENABLE_CPU_RENDERING"

/* Without a GPU render node the engine's GPU painting runs on Mesa's software
 * rasteriser: every animation frame then costs far more CPU, and its caches
 * more memory, than painting straight on the CPU. For the same reason the
 * compositor redraws only what changed (by default it redraws the whole
 * window for every frame of the smallest animation) and canvases draw on the
 * CPU. A value already set is left alone. */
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
  if (render_node) return;
  g_setenv(KV_CPU_RENDERING_VARIABLE, "1", FALSE);
  g_setenv(KV_PAINTING_FEATURES, "UseDamagingInformationForCompositing=1,CanvasUsesAcceleratedDrawing=0", FALSE);
}

/* Sets the features the environment names on a web view's settings, before
 * its first page loads. A feature this engine does not know is passed over. */
static inline void kv_apply_painting_features(WebKitSettings* settings) {
  const char* chosen = g_getenv(KV_PAINTING_FEATURES);
  if (!chosen || !*chosen) return;
  gchar** items = g_strsplit(chosen, ",", -1);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gchar** item = items; *item; item++) {
    const char* equals = strchr(*item, '=');
    if (!equals) continue;
    const size_t length = (size_t)(equals - *item);
    for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      const char* name = webkit_feature_get_identifier(feature);
      if (strlen(name) == length && strncmp(name, *item, length) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, strcmp(equals + 1, "1") == 0);
      }
    }
  }
  webkit_feature_list_unref(features);
  g_strfreev(items);
}

#endif
