/* What the engine keeps of what a page has let go of. Plain C, so that the
 * benchmarks' floor program keeps what the console keeps and their figures
 * compare like with like. */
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

#endif
