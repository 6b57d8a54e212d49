// Measures the native side of the local controller transport against one
// loopback TLS server: request round trips and a 16 MiB body side by side
// with curl (to the native answer record, not to the page: for the page's
// bytes see bench/transport/transport_bench.mjs), stream throughput,
// WebSocket echo rate, and the process's resident memory. Pairs run
// interleaved after a warm-up of both sides; curl is timed by its own
// --write-out time_total, so its process start is not counted.
//
//   local_tls_bench [rounds] [runtime threads]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "local_tls/testing/test_support.hpp"

using namespace kestrelvane;
using namespace kestrelvane::local_tls;
using namespace kestrelvane::local_tls::testing;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the kernel's VmRSS figure for this process, which is given in KiB. Returns -1 when the
// status file cannot be read or has no such line.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // "VmRSS:" is six characters long. stol then skips the padding and stops at the unit, so "VmRSS:
  // 5120 kB" gives 5120.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// curl's own time for one transfer (time_total), in seconds.
double run_curl(const std::string& arguments) {
  // popen hands the line to a shell, so callers must quote their own arguments. The body goes to
  // /dev/null, which leaves only the time on the pipe, and -f turns an HTTP error status into a
  // non-zero exit.
  FILE* out = popen(("curl -s -f --http1.1 -o /dev/null -w '%{time_total}' " + arguments).c_str(), "r");
  if (!out) return -1;
  // Zero-filled and read one byte short, so the text stays terminated for atof.
  char text[64] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, out);
  int rc = pclose(out);
  if (rc != 0 || n == 0) std::cerr << "curl failed: " << rc << "\n";
  return std::atof(text);
}

// Sorts its own copy, so the caller's order stays as it was. An even count takes the mean of the
// two middle values: ten ratios give the mean of the fifth and sixth. The vector must not be
// empty.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `ours` and `theirs` in interleaved pairs after a warm-up of both,
// printing each pair and then min/median/max of the ratios.
template <class Ours, class Theirs>
void compare_pairs(const char* what, int pairs, Ours ours, Theirs theirs) {
  std::printf("%s: ours = the command answered natively, body as Base64 text (no page); curl = its --write-out time_total\n", what);
  for (int i = 0; i < 3; ++i) {
    ours();
    theirs();
  }
  std::vector<double> ratios;
  for (int i = 1; i <= pairs; ++i) {
    double a = ours();
    double b = theirs();
    // Below 1 means ours was faster: 2 ms against curl's 4 ms gives 0.50. At least one pair is
    // needed, because the summary dereferences the smallest and largest ratio.
    ratios.push_back(a / b);
    std::printf("  pair %2d: ours %.2f ms, curl %.2f ms, ratio %.2f\n", i, a * 1000, b * 1000, a / b);
    std::fflush(stdout);
  }
  std::printf("%s: ratio over %d interleaved pairs: min %.2f, median %.2f, max %.2f\n", what, pairs,
              *std::min_element(ratios.begin(), ratios.end()), median_of(ratios),
              *std::max_element(ratios.begin(), ratios.end()));
}

// Counts what a stream pushes, without keeping it.
class CountingChannel : public EventChannel {
 public:
  // Everything that is not a chunk ends the count, whatever its name, and releases wait_done.
  void send(json message) override {
    std::lock_guard lock(mutex_);
    if (message["event"] == "chunk") {
      ++chunks_;
      // Despite the field's name the message holds raw binary at this point, so this adds the
      // payload size and not the longer Base64 length.
      bytes_ += message["data"]["bytesBase64"].get_binary().size();
    } else {
      done_ = true;
      changed_.notify_all();
    }
  }
  // The flag is tested under the lock before sleeping, so an end that arrived before this call is
  // not missed.
  void wait_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }
  // Both counters are read without the lock, so call these only after wait_done has returned.
  std::size_t chunks() const { return chunks_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::size_t chunks_ = 0;
  std::size_t bytes_ = 0;
};

// Counts texts on a socket's channel.
class EchoChannel : public EventChannel {
 public:
  void send(json message) override {
    std::lock_guard lock(mutex_);
    if (message["event"] == "text") ++texts_;
    changed_.notify_all();
  }
  // The count is a running total since the channel was made and is never reset, so a later phase
  // must add the texts of the earlier ones.
  void wait_texts(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return texts_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t texts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Scales two of the tests: 200 rounds give 20 round-trip pairs and 2000 sequential echoes.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;  // 0: one per processor
  TestCa ca("KestrelVane Bench CA");
  const std::string ca_file = "/tmp/kv_bench_ca.pem";
  // The unnamed stream is closed at the end of this statement, so the file is complete before curl
  // reads it.
  std::ofstream(ca_file) << ca.pem();
  const CertifiedKey identity = ca.issue({{"localhost"}, {"127.0.0.1"}});

  // The content-length is the exact size of the JSON body and must change with it.
  const std::string small_answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 27\r\n\r\n{\"ok\":true,\"sensors\":[1,2]}";
  const std::string big_body(16 * 1024 * 1024, 'b');
  const std::string big_answer = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body;
  TestServer http({identity}, [&](ServerStream& stream) -> asio::awaitable<void> {
    ReceivedRequest request = co_await read_request(stream);
    co_await write_raw(stream, request.target.rfind("/big", 0) == 0 ? big_answer : small_answer);
    // Each connection serves one request and is then closed. as_tuple returns a shutdown error as
    // a value, so a client that hangs up first raises no exception here.
    co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
  });
  const std::size_t stream_total = 256u * 1024 * 1024;
  TestServer streamer({identity}, [&](ServerStream& stream) -> asio::awaitable<void> {
    co_await read_request(stream);
    co_await write_raw(stream, "HTTP/1.1 200 OK\r\ncontent-type: multipart/x-mixed-replace\r\ntransfer-encoding: chunked\r\n\r\n");
    // The size line is hexadecimal: 10000 is 65536 bytes, the same as the 0x10000 filler and the
    // loop's step. 256 MiB therefore takes 4096 chunks.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'j') + "\r\n";
    for (std::size_t sent = 0; sent < stream_total; sent += 0x10000) co_await write_raw(stream, chunk);
    co_await write_raw(stream, "0\r\n\r\n");
  });
  TestServer echo({identity}, [](ServerStream& stream) -> asio::awaitable<void> {
    beast::websocket::stream<ServerStream&> ws(stream);
    co_await ws.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    while (true) {
      // async_read appends to the buffer, so without this each echo would repeat the earlier
      // messages.
      buffer.clear();
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The reply has to be a text frame, as EchoChannel counts only "text" events.
      ws.text(true);
      auto [wec, w] = co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  });

  TransportHarness host(ca.pem(), {}, threads);
  const std::string base = "https://127.0.0.1:" + std::to_string(http.port());
  std::printf("rss at start: %ld KiB\n", rss_kib());

  // Round trips: a new connection and full handshake every time, on both sides.
  const std::string curl_args = "--no-sessionid --cacert " + ca_file + " '" + base;
  compare_pairs(
      "round trip", std::max(rounds / 10, 5),
      [&] {
        auto start = Clock::now();
        if (!host.call("local_https_request", request_args(base + "/small")).ok) std::cerr << "request failed\n";
        return seconds_since(start);
      },
      [&] { return run_curl(curl_args + "/small'"); });
  // The largest answer.
  {
    compare_pairs(
        "16 MiB body", 10,
        [&] {
          auto start = Clock::now();
          Outcome outcome = host.call("local_https_request", request_args(base + "/big"));
          if (!outcome.ok) std::cerr << "big request failed: " << outcome.value.dump() << "\n";
          return seconds_since(start);
        },
        [&] { return run_curl(curl_args + "/big'"); });
    std::printf("rss after 16 MiB bodies: %ld KiB\n", rss_kib());
    for (int round = 1; round <= 3; ++round) {
      // Answers are dropped at once, so growth between these readings does not come from bodies
      // kept here.
      for (int i = 0; i < 20; ++i) host.call("local_https_request", request_args(base + "/big"));
      std::printf("rss after %d more: %ld KiB\n", 20 * round, rss_kib());
    }
  }
  // Stream throughput.
  {
    auto counter = std::make_shared<CountingChannel>();
    json args = request_args("https://127.0.0.1:" + std::to_string(streamer.port()) + "/camera");
    args["onEvent"] = host.attach(counter);
    // The clock starts before the command, so connecting and the handshake count in the
    // throughput, as they do in curl's total time.
    auto start = Clock::now();
    Outcome started = host.call("local_https_stream_start", args);
    if (!started.ok) std::cerr << "stream failed\n";
    counter->wait_done();
    double elapsed = seconds_since(start);
    std::printf("stream: %.0f MB/s, %.0f chunks/s (%zu bytes in %zu chunks)\n", counter->bytes() / elapsed / 1e6,
                counter->chunks() / elapsed, counter->bytes(), counter->chunks());
    double curl = run_curl("--no-sessionid --cacert " + ca_file + " https://127.0.0.1:" + std::to_string(streamer.port()) + "/camera");
    std::printf("stream via curl: %.0f MB/s\n", stream_total / curl / 1e6);
    std::printf("rss after stream: %ld KiB\n", rss_kib());
  }
  // WebSocket echo.
  {
    auto channel = std::make_shared<EchoChannel>();
    json args{{"url", "wss://127.0.0.1:" + std::to_string(echo.port()) + "/ws"}, {"onEvent", host.attach(channel)}};
    Outcome connected = host.call("local_ws_connect", args);
    if (!connected.ok) std::cerr << "connect failed\n";
    const std::string message = R"({"type":"event","seq":"12345","payload":{"sensor":"ph","value":7.1}})";
    const int sequential = rounds * 10;
    auto start = Clock::now();
    // The next message leaves only after the previous echo is back, so this rate reflects the
    // latency of one round trip.
    for (int i = 0; i < sequential; ++i) {
      host.call("local_ws_send", json{{"wsId", connected.value}, {"message", message}});
      channel->wait_texts(static_cast<std::size_t>(i + 1));
    }
    double elapsed = seconds_since(start);
    std::printf("websocket echo, one at a time: %.0f messages/s\n", sequential / elapsed);
    const int pipelined = 50000;
    start = Clock::now();
    std::vector<std::future<Outcome>> sends;
    // The futures are kept and not waited on here, so sends can overlap. The clock stops at the
    // last echo, and the send results are collected after that.
    for (int i = 0; i < pipelined; ++i) sends.push_back(host.call_async("local_ws_send", json{{"wsId", connected.value}, {"message", message}}));
    // Includes the sequential echoes already counted: with 200 rounds it waits for 2000 + 50000 =
    // 52000 texts.
    channel->wait_texts(static_cast<std::size_t>(sequential + pipelined));
    elapsed = seconds_since(start);
    std::printf("websocket echo, pipelined: %.0f messages/s\n", pipelined / elapsed);
    for (auto& s : sends) s.wait();
  }
  std::printf("rss at end: %ld KiB\n", rss_kib());
  return 0;
}
