// How long the native transport can still be working on a plain request:
// from the sending (the command's call) to the reset that ends the
// connection it gave up on, with every step held just short of its limit.
// After that reset nothing of the request can reach the controller, so this
// bounds how long a stored feeding request the controller has no record of
// must be held before Stop Motor may clear it (`ui/client/feeder.ts`).
//
// The steps and their limits, each the request's time-out: the name and the
// connection share one deadline; the TLS handshake has its own; the writing
// of the request and the wait for the answer's head share one more. Two ways
// of holding the first step:
//   name     the controller's name answered by its DNS server just short of
//            the deadline, the connection then made at once;
//   address  the controller's address, its listen queue full until just
//            before the connection's last SYN within the deadline (sent 7 s
//            after the first: the SYNs go out at 0, 1, 3, 7 and 15 s).
// Then the server finishes the handshake just short of its limit, reads the
// request whole and never answers, so the transport gives up on the head and
// resets the connection.
//
// The client and the server sit in network namespaces of the bench's own,
// joined by a veth pair; the client's resolver reads a resolv.conf bound in a
// mount namespace of the bench's own. Needs root.
//
//   kestrelvane_native_request_life [rounds] [time-out ms] [margin ms]
//
// (defaults 3 rounds, the page's 10,000 ms, steps held to 200 ms short of
// their limit). Prints each round's steps, in seconds after the sending.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "local_tls/testing/test_support.hpp"

using namespace kestrelvane;
using namespace kestrelvane::local_tls;
using namespace kestrelvane::local_tls::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string CLIENT_ADDRESS = "10.205.0.1";
const std::string SERVER_ADDRESS = "10.205.0.2";
const std::string SERVER_NAME = "kestrelvane-life.local";
constexpr unsigned short PORT = 8443;


void fail(const std::string& what) {
  std::cerr << "native_request_life: " << what << (errno ? std::string(": ") + std::strerror(errno) : "") << "\n";
  std::exit(1);
}

int current_namespace() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

// The moments of one request, as the server and the client saw them.
struct Timeline {
  std::mutex mutex;
  Clock::time_point sent;
  std::optional<Clock::time_point> name_answered, accepted, handshaken, request_read, reset, answered;
  std::string outcome;

  void mark(std::optional<Clock::time_point>& moment) {
    std::lock_guard lock(mutex);
    moment = Clock::now();
  }
  std::string at(const std::optional<Clock::time_point>& moment) {
    if (!moment) return "     -";
    char text[32];
    std::snprintf(text, sizeof text, "%6.3f", std::chrono::duration<double>(*moment - sent).count());
    return text;
  }
};

// The DNS answer to one query: the controller's address for an A question, no record for any other.
std::string dns_answer(const unsigned char* query, std::size_t length) {
  if (length < 12) return {};
  std::size_t end = 12;
  while (end < length && query[end] != 0) end += query[end] + 1;
  end += 5;  // the root label, the type and the class
  if (end > length) return {};
  const bool a_question = query[end - 4] == 0 && query[end - 3] == 1;
  std::string answer(reinterpret_cast<const char*>(query), end);
  answer[2] = static_cast<char>(0x81);  // an answer, recursion desired
  answer[3] = static_cast<char>(0x80);  // recursion available, no error
  answer[6] = 0;
  answer[7] = a_question ? 1 : 0;
  answer[8] = answer[9] = answer[10] = answer[11] = 0;
  if (a_question) {
    const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
    answer.append(reinterpret_cast<const char*>(record), sizeof record);
    in_addr address{};
    inet_pton(AF_INET, SERVER_ADDRESS.c_str(), &address);
    answer.append(reinterpret_cast<const char*>(&address), 4);
  }
  return answer;
}

// A DNS server that answers every query `hold` after it came, on a socket it borrows.
class SlowDns {
 public:
  SlowDns(int socket, milliseconds hold, Timeline& timeline) : socket_(socket), hold_(hold), timeline_(timeline) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowDns() {
    stop_ = true;
    thread_.join();
    for (auto& answer : answers_) answer.join();
    // Drained, for the next round's server: a query the last one left unanswered would be answered there at once.
    char drop[512];
    while (recv(socket_, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{socket_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      ssize_t got = recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got <= 0) continue;
      auto due = Clock::now() + hold_;
      std::string answer = dns_answer(query, static_cast<std::size_t>(got));
      answers_.emplace_back([this, due, answer, from] {
        std::this_thread::sleep_until(due);
        sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (answer.size() > 12 && answer[7] == 1) timeline_.mark(timeline_.name_answered);
      });
    }
  }

  int socket_;
  milliseconds hold_;
  Timeline& timeline_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> answers_;
};

// The controller: takes one connection (after freeing its listen queue at
// `free_queue_at`, when it is held full), holds the handshake for `hold`,
// reads the request whole and waits for the client to give up.
void serve_one(int listener, std::optional<Clock::time_point> free_queue_at, SSL_CTX* context, milliseconds hold,
               Timeline& timeline) {
  if (free_queue_at) {
    std::this_thread::sleep_until(*free_queue_at);
    int filler = accept(listener, nullptr, nullptr);
    if (filler >= 0) close(filler);
  }
  int connection = accept(listener, nullptr, nullptr);
  if (connection < 0) return;
  timeline.mark(timeline.accepted);
  std::this_thread::sleep_for(hold);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, connection);
  if (SSL_accept(ssl) == 1) {
    timeline.mark(timeline.handshaken);
    std::string received;
    char buffer[4096];
    while (true) {
      int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      auto head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos || timeline.request_read) continue;
      // The request is whole once its body, of the length its head gives, is in.
      std::size_t length = 0;
      auto field = received.find("content-length: ");
      if (field != std::string::npos && field < head_end) length = std::stoul(received.substr(field + 16));
      if (received.size() >= head_end + 4 + length) timeline.mark(timeline.request_read);
    }
    timeline.mark(timeline.reset);
  }
  SSL_free(ssl);
  close(connection);
}

struct Scenario {
  const char* name;
  bool by_name;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const milliseconds timeout(argc > 2 ? std::atoi(argv[2]) : 10'000);
  const milliseconds margin(argc > 3 ? std::atoi(argv[3]) : 200);
  const milliseconds hold = timeout - margin;
  if (geteuid() != 0) fail("needs root (network and mount namespaces)");

  // The client's resolver asks the controller's DNS server, once, waiting for as long as it takes.
  if (unshare(CLONE_NEWNS) != 0) fail("unshare the mount namespace");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make the mounts private");
  char dir_template[] = "/tmp/kv-native-life-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::ofstream(dir + "/resolv.conf") << "nameserver " << SERVER_ADDRESS << "\noptions timeout:30 attempts:1\n";
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files dns\n";
  if (mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) fail("bind resolv.conf");
  if (mount((dir + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) fail("bind nsswitch.conf");

  const int home = current_namespace();
  if (unshare(CLONE_NEWNET) != 0) fail("unshare the client's network namespace");
  const int client = current_namespace();
  if (unshare(CLONE_NEWNET) != 0) fail("unshare the server's network namespace");
  const int server = current_namespace();
  if (setns(client, CLONE_NEWNET) != 0) fail("enter the client's namespace");
  const std::string server_path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(server);
  if (!ip({"link", "add", "kvlife0", "type", "veth", "peer", "name", "kvlife1", "netns", server_path}) ||
      !ip({"addr", "add", CLIENT_ADDRESS + "/24", "dev", "kvlife0"}) || !ip({"link", "set", "kvlife0", "up"}))
    fail("set up the client's end");
  if (setns(server, CLONE_NEWNET) != 0) fail("enter the server's namespace");
  if (!ip({"addr", "add", SERVER_ADDRESS + "/24", "dev", "kvlife1"}) || !ip({"link", "set", "kvlife1", "up"}))
    fail("set up the server's end");

  TestCa ca("KestrelVane Bench Controller CA");
  CertifiedKey identity = ca.issue({{SERVER_NAME}, {SERVER_ADDRESS}});
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  tls.use_certificate_chain(boost::asio::buffer(identity.cert_pem));
  tls.use_private_key(boost::asio::buffer(identity.key_pem), boost::asio::ssl::context::pem);

  // Sockets stay in the namespace they were made in, whichever thread uses them.
  auto server_socket = [&](int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(type == SOCK_DGRAM ? 53 : PORT);
    inet_pton(AF_INET, SERVER_ADDRESS.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind a server socket");
    return fd;
  };
  const int dns_socket = server_socket(SOCK_DGRAM);
  if (setns(client, CLONE_NEWNET) != 0) fail("return to the client's namespace");

  std::cout << "time-out " << timeout.count() << " ms, steps held to " << hold.count() << " ms\n"
            << "seconds after the sending: name answered, connection accepted, handshake done, request read,"
            << " reset seen by the server, failure seen by the caller\n";
  std::cout << "scenario  round  name    accept  shake   request reset   caller  outcome\n";
  double longest = 0;
  const Scenario scenarios[] = {{"name", true}, {"address", false}};
  for (const Scenario& scenario : scenarios) {
    for (int round = 1; round <= rounds; ++round) {
      Timeline timeline;
      std::optional<SlowDns> dns;
      dns.emplace(dns_socket, hold, timeline);
      if (setns(server, CLONE_NEWNET) != 0) fail("enter the server's namespace");
      const int listener = server_socket(SOCK_STREAM);
      if (setns(client, CLONE_NEWNET) != 0) fail("return to the client's namespace");
      // A full queue takes one connection (the filler) and drops every SYN after it.
      if (listen(listener, scenario.by_name ? 16 : 0) != 0) fail("listen");
      int filler = -1;
      if (!scenario.by_name) {
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(PORT);
        inet_pton(AF_INET, SERVER_ADDRESS.c_str(), &address.sin_addr);
        if (connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("fill the listen queue");
      }

      // Made in the client's namespace: so are its threads, and the connections and lookups they make.
      TransportHarness host(ca.pem());
      const std::string origin = "https://" + (scenario.by_name ? SERVER_NAME : SERVER_ADDRESS) + ":" + std::to_string(PORT);
      json args = request_args(origin + "/api/v1/feeder/feed-now", "POST",
                               json::array({json::array({"content-type", "application/json"}),
                                            json::array({"idempotency-key", "6a1c2e3f-4b5d-4e6f-8a7b-9c0d1e2f3a4b"})}),
                               "{\"grams\":5,\"expectedRevision\":7}", timeout.count());
      timeline.sent = Clock::now();
      // The last SYN within the deadline leaves 7 s after the first.
      std::optional<Clock::time_point> free_queue_at;
      if (!scenario.by_name) free_queue_at = timeline.sent + std::min(milliseconds(7'000) - margin, hold);
      std::thread controller(serve_one, listener, free_queue_at, tls.native_handle(), hold, std::ref(timeline));
      Outcome outcome = host.call("local_https_request", std::move(args), timeout * 4);
      timeline.mark(timeline.answered);
      timeline.outcome = outcome.ok                   ? std::string("answered")
                         : outcome.value.is_object() ? outcome.value.value("code", outcome.value.dump())
                                                     : outcome.value.dump();
      // A server still waiting for a connection that never came is released.
      shutdown(listener, SHUT_RDWR);
      controller.join();
      close(listener);
      if (filler >= 0) close(filler);
      dns.reset();

      std::printf("%-9s %5d  %s  %s  %s  %s  %s  %s  %s\n", scenario.name, round, timeline.at(timeline.name_answered).c_str(),
                  timeline.at(timeline.accepted).c_str(), timeline.at(timeline.handshaken).c_str(),
                  timeline.at(timeline.request_read).c_str(), timeline.at(timeline.reset).c_str(),
                  timeline.at(timeline.answered).c_str(), timeline.outcome.c_str());
      if (timeline.reset && timeline.request_read)
        longest = std::max(longest, std::chrono::duration<double>(*timeline.reset - timeline.sent).count());
    }
  }
  std::printf("longest life of a request, from the sending to the reset: %.3f s\n", longest);
  close(dns_socket);

  setns(home, CLONE_NEWNET);
  umount("/etc/resolv.conf");
  umount("/etc/nsswitch.conf");
  std::remove((dir + "/resolv.conf").c_str());
  std::remove((dir + "/nsswitch.conf").c_str());
  rmdir(dir.c_str());
  return 0;
}
