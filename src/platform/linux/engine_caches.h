/* What the engine keeps of what a page has let go of, and when it frees it.
 * Plain C, so that the benchmarks' floor program keeps what the console keeps
 * and their figures compare like with like. */
#ifndef KESTRELVANE_PLATFORM_LINUX_ENGINE_CACHES_H
#define KESTRELVANE_PLATFORM_LINUX_ENGINE_CACHES_H

#include <webkit2/webkit2.h>

/* Every camera frame reaches the engine as a picture of its own, shown once
 * and never again. Under the engine's default (browser) cache model such
 * pictures stayed in its memory after the page had let go of them: on a busy
 * machine the web process grew by about 200 MiB a minute with the camera
 * live and did not stop, and a burst of frames held hundreds of MiB for
 * minutes. The document viewer model keeps nothing the page no longer holds.
 * The console's pages come from its own executable, and it never navigates
 * back and forth, so the caches this model also gives up cost it nothing. */
static inline void kv_choose_engine_caches(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

/* Every camera frame leaves garbage behind (its bytes, and the blob they are
 * decoded from), most of it outside the script heap. A frame still in use
 * when the collector runs a young collection is moved to the old
 * generation, which young collections never free, and the full collection
 * that would free it may not come for many minutes (64 MiB of bytes let go
 * of after one collection were still held after thirty more). With the
 * camera live the web process then grew by the camera's byte rate (200 MiB
 * a minute; a soak found 1,550 dead frames, and 288 MiB given back at once
 * when the page was made to collect). The page's script heap is small
 * (10-15 MB), so every collection is a full one. Set before any web process
 * starts (they inherit the environment); a value already set is left alone. */
#define KV_COLLECTOR_VARIABLE "JSC_useGenerationalGC"
static inline void kv_choose_engine_collector(void) {
  g_setenv(KV_COLLECTOR_VARIABLE, "0", FALSE);
}

#endif
