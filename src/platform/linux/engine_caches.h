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
