/* What the engine keeps of what a page has let go of, and when it frees it.
 * Plain C, so that the benchmarks' floor program keeps what the console keeps
 * and their figures compare like with like. */
#ifndef KESTRELVANE_PLATFORM_LINUX_ENGINE_CACHES_H
#define KESTRELVANE_PLATFORM_LINUX_ENGINE_CACHES_H

#include <webkit2/webkit2.h>

/* Every camera frame reaches the engine as a picture of its own, shown once
 * and never again. Under the engine's default (browser) cache model such
 * pictures stayed in its memory after the page had let go of them, and on a
 * busy machine the web process grew with the camera live and did not stop.
 * The document viewer model keeps nothing the page no longer holds. The
 * console's pages come from its own executable, and it never navigates back
 * and forth, so the caches this model also gives up cost it nothing. What
 * the soaks measured is in bench/soak/README.md. */
static inline void kv_choose_engine_caches(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

/* The engine gives what its web process has freed back to the system (the
 * free pages of its own allocator, and the C library's, which keeps them
 * otherwise) only when its memory pressure handler tells it to. By default
 * that handler acts at a third of 3 GiB, far above anything the console's
 * web process holds, so it never acted, and what the camera's frames had
 * freed stayed with the process. With a limit of 1 GiB and the
 * conservative threshold at 128 MiB, below what the page ever holds, the
 * process gives back what it has freed at each of the handler's checks
 * (every 30 seconds). The strict threshold, where the engine also empties
 * its caches, stays at half the limit. The handler is never asked to end
 * the process: a console that loses its page in the middle of an alarm is
 * worse than one that holds too much. What this saves and costs is in
 * bench/soak/README.md. */
#define KV_ENGINE_MEMORY_LIMIT_MB 1024u
#define KV_ENGINE_RELEASE_FROM 0.125
#define KV_ENGINE_RELEASE_ALL_FROM 0.5

/* A web context whose web processes give freed memory back (above) and keep
 * nothing the page no longer holds (kv_choose_engine_caches). `data` may be
 * NULL for the engine's default place for website data. */
static inline WebKitWebContext* kv_new_web_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, KV_ENGINE_MEMORY_LIMIT_MB);
  /* Strict first: the conservative threshold must stay below it. */
  webkit_memory_pressure_settings_set_strict_threshold(pressure, KV_ENGINE_RELEASE_ALL_FROM);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, KV_ENGINE_RELEASE_FROM);
  /* A NULL manager is the same as none given: the context makes its default one. */
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, NULL));
  webkit_memory_pressure_settings_free(pressure);
  kv_choose_engine_caches(context);
  return context;
}

/* Every camera frame leaves garbage behind (its bytes, and the blob they are
 * decoded from), most of it outside the script heap. A frame still in use
 * when the collector runs a young collection is moved to the old
 * generation, which young collections never free, and the full collection
 * that would free it may not come for many minutes: with the camera live the
 * web process then grew by the camera's byte rate, holding frames that
 * nothing of the page held any more. The page's script heap is small, so
 * making every collection a full one costs little (bench/soak/README.md has
 * the figures). Set before any web process starts (they inherit the
 * environment); a value already set is left alone. */
#define KV_COLLECTOR_VARIABLE "JSC_useGenerationalGC"
static inline void kv_choose_engine_collector(void) {
  g_setenv(KV_COLLECTOR_VARIABLE, "0", FALSE);
}

#endif
