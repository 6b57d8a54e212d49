#pragma once
// The host's own scheme: the embedded assets under the page origin, and the
// bytes parked for the page to fetch as bytes rather than as text.

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/asset_store.hpp"
#include "lib/page_answer.hpp"
#include "lib/parked_bytes_fetch.hpp"
#include "lib/parked_bytes_store.hpp"
#include "lib/task_runtime.hpp"
#include "platform/linux/main_thread.hpp"

namespace kestrelvane::platform {

// Parked bytes as the engine takes them in an answer of the scheme: the
// block is handed over where it lies, and let go (zeroed, as a ByteVector
// is) when the engine is done with it.
GBytes* engine_bytes(ByteVector bytes);

class SchemeServer {
 public:
  // `parked` and `shown_page` (the page load the view shows now) are the
  // host's, kept on the main thread; assets are decompressed on `runtime`.
  SchemeServer(std::shared_ptr<const AssetStore> assets, std::string content_security_policy, TaskRuntime& runtime,
               MainThreadQueue& main_queue, ParkedBytesStore& parked, const std::atomic<std::uint64_t>& shown_page);

  SchemeServer(const SchemeServer&) = delete;
  SchemeServer& operator=(const SchemeServer&) = delete;

  // Answers the scheme's requests in `context`, which treats it as secure.
  void serve(WebKitWebContext* context);

  // Keeps an answer's large blocks of bytes for the page load that made the
  // call, under the parked store's answer rule: until it fetches them, a new
  // page commits, or their time is up.
  void park(std::uint64_t page, std::vector<ParkedBlock> blocks);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer data);
  void serve_parked_bytes(WebKitURISchemeRequest* request, const ParkedBytesRequest& asked);
  void drop_parked_bytes(WebKitURISchemeRequest* request, const ParkedBytesRequest& asked);

  std::shared_ptr<const AssetStore> assets_;
  std::string content_security_policy_;
  TaskRuntime& runtime_;
  MainThreadQueue& main_queue_;
  ParkedBytesStore& parked_;
  const std::atomic<std::uint64_t>& shown_page_;
};

}  // namespace kestrelvane::platform
