// The transport against servers on loopback: what each setting of
// net::Options does to the request that goes out and the answer read.
#include "net/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "httpserver/loopback_server.h"
#include "net/client_options.h"
#include "support/gate.h"

namespace vtr::net {
namespace {

using testing::HasSubstr;
using testing_support::Gate;
using testing_support::LoopbackServer;
using testing_support::ReceivedRequest;

// Tells an absent field from an empty one, which Header() reports alike as "". The request's names
// are brought to canonical form but `name` is not, so it must be given that way, as in
// "User-Agent".
bool Has(const ReceivedRequest& request, const std::string& name) {
  for (const auto& field : request.header) {
    if (CanonicalHeaderKey(field.first) == name) return true;
  }
  return false;
}

std::string Gzip(const std::string& text) {
  z_stream stream{};
  // 15 is the largest window zlib allows, and adding 16 makes it write a gzip header and trailer
  // in place of the zlib ones.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below has to fit its whole output here. The 64 spare bytes cover the
  // gzip framing of a short text: the 10 bytes of "plain text" get room for 74.
  std::string out(text.size() + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the buffer to what was written. The count lives in the stream, so it is read before
  // deflateEnd.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Answers each connection with fixed bytes once the request's fields have
// arrived, then closes it: a server that breaks off where a test wants.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the system picks a free one; getsockname then
    // reads back which.
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Listening starts before the thread does. A client may connect as soon as the constructor
    // returns, and the connection waits in the queue until accept takes it.
    listen(listener_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    // Wakes the thread from a blocked accept, which then fails and ends Serve. The descriptor is
    // closed only after the join, so the thread cannot use its number once it has been given to
    // something else.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // The bytes of the last request's head.
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  // Takes one connection at a time until accept fails, which is how the destructor ends it.
  void Serve() {
    for (;;) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[1024];
      // The blank line that ends the fields may arrive split over several reads, so the search
      // covers the bytes gathered so far. Body bytes that came along in the same read stay in the
      // string.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        // Stored before the reply goes out, so a test that has its answer finds the matching
        // request in Received().
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = request;
      }
      // With an empty reply nothing is written and the close below is all the client sees.
      if (!reply_.empty() && write(connection, reply_.data(), reply_.size()) < 0) {
        ADD_FAILURE() << "cannot answer";
      }
      close(connection);
    }
  }

  std::string reply_;
  mutable std::mutex mutex_;
  std::string received_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(Transport, RedirectsAsTheOptionsSay) {
  LoopbackServer server;
  server.Handle("/hop", [](const httplib::Request&, httplib::Response& res) {
    // Sets status 302 and a Location field. The body added next shows whether the answer read is
    // the redirect's own or that of "/final".
    res.set_redirect("/final");
    res.set_content("moved", "text/plain");
  });
  server.Handle("/twice",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop"); });
  server.Serve("/final", "done", "text/plain");

  // The same request under the three settings: the redirect's own answer with its body, the answer
  // at the target, or the redirect with its body unread and the target handed over. The target
  // comes out as a full URL although Location holds just "/final".
  struct Case {
    Redirects redirects;
    int status;
    bool body_read;
    std::string body;
    std::string redirect_url;
  } cases[] = {
      {Redirects::kNotFollowed, 302, true, "moved", ""},
      {Redirects::kFollowed, 200, true, "done", ""},
      {Redirects::kToCaller, 302, false, "", server.URL("/final")},
  };
  Transport transport;
  for (const Case& c : cases) {
    Options options;
    options.redirects = c.redirects;
    Result<Answer> answer = transport.Send({.url = server.URL("/hop")}, options);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->status_code, c.status);
    EXPECT_EQ(answer->body_read, c.body_read);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->redirect_url, c.redirect_url);
    // Only the final answer's fields remain.
    EXPECT_EQ(answer->header.count("Location"), c.status == 302 ? 1u : 0u);
  }

  Options limited = kSuiteFetchOptions;
  // "/twice" leads to "/hop" and that to "/final", two redirects in all, so a limit of one fails
  // at the second.
  limited.max_redirects = 1;
  Result<Answer> answer = transport.Send({.url = server.URL("/twice")}, limited);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error().message(), HasSubstr("Maximum (1) redirects followed"));
}

TEST(Transport, SendsTheRequestsFieldsAndOnlyWhatTheOptionsAdd) {
  LoopbackServer server;
  server.Serve("/x", "{}");
  // The fields are chosen to go wrong easily: one with an empty value, a Content-Length that
  // contradicts the three bytes of body, and a name given twice.
  Request request{
      .method = "POST",
      .url = server.URL("/x"),
      .header = {{"X-Empty", ""}, {"Content-Length", "99"}, {"X-Twice", "1"}, {"X-Twice", "2"}},
      .body = "a=1"};
  Transport transport;

  ASSERT_TRUE(transport.Send(request, Options{}).ok());
  ReceivedRequest plain = server.Last();
  EXPECT_EQ(plain.body, "a=1");
  // The length sent is that of "a=1". The caller's 99 would leave the server waiting for 96 more
  // bytes.
  EXPECT_EQ(plain.Header("Content-Length"), "3");
  // The request names no content type. This is the one libcurl adds to a POST by itself, and the
  // setting tested next keeps it out.
  EXPECT_EQ(plain.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(Has(plain, "User-Agent"));
  int twice = 0;
  // Counts the recorded fields one by one, as Header() would show just the first of the two.
  for (const auto& field : plain.header) twice += field.first == "X-Twice";
  EXPECT_EQ(twice, 2);

  Options named;
  // Keeps out fields that libcurl would add unasked, such as the Content-Type seen above. The user
  // agent set in the options still goes out.
  named.only_named_fields = true;
  named.user_agent = "probe/1";
  ASSERT_TRUE(transport.Send(request, named).ok());
  ReceivedRequest bare = server.Last();
  EXPECT_FALSE(Has(bare, "Content-Type"));
  EXPECT_FALSE(Has(bare, "Expect"));
  EXPECT_EQ(bare.Header("User-Agent"), "probe/1");

  // An empty value goes out as an empty field.
  RawServer raw("HTTP/1.1 204 No Content\r\n\r\n");
  request.url = raw.URL();
  ASSERT_TRUE(transport.Send(request, named).ok());
  // Checked on the raw bytes, where a field left out and a field sent empty look different.
  EXPECT_THAT(raw.Received(), HasSubstr("\r\nX-Empty:\r\n"));

  request.url = server.URL("/x");
  // The caller's own field wins over the user agent of the options, even when its name is spelled
  // in another case.
  request.header = {{"user-agent", "mine"}};
  ASSERT_TRUE(transport.Send(request, named).ok());
  EXPECT_EQ(server.Last().Header("User-Agent"), "mine");

  // A PUT without a body still sends an empty one; a HEAD reads no body.
  ASSERT_TRUE(transport.Send({.method = "PUT", .url = server.URL("/x")}, Options{}).ok());
  EXPECT_EQ(server.Last().method, "PUT");
  EXPECT_EQ(server.Last().Header("Content-Length"), "0");
  // The server answers HEAD through its GET route, so status and fields are those of a GET but no
  // body follows.
  Result<Answer> head = transport.Send({.method = "HEAD", .url = server.URL("/x")}, Options{});
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->status_code, 200);
  EXPECT_EQ(head->body, "");
}

TEST(Transport, UnwantedBodiesAndTheirExcerpts) {
  LoopbackServer server;
  server.Serve("/x", "abcdefgh", "text/plain");
  // An excerpt is kept only of a body that is not wanted. Of the eight bytes "abcdefgh" a limit of
  // 3 keeps "abc" and marks it as cut, while a limit of 100 keeps them whole and unmarked. A
  // wanted body leaves the excerpt empty whatever the limit.
  struct Case {
    bool wanted;
    size_t excerpt_size;
    std::string body, excerpt;
    bool cut;
  } cases[] = {
      {true, 3, "abcdefgh", "", false},
      {false, 0, "", "", false},
      {false, 3, "", "abc", true},
      {false, 100, "", "abcdefgh", false},
  };
  Transport transport;
  for (const Case& c : cases) {
    Options options;
    // The decision is made from the answer's header fields, whose names are looked up in canonical
    // form.
    options.want_body = [&c](const HeaderMap& header) {
      EXPECT_EQ(header.at("Content-Type").front(), "text/plain");
      return c.wanted;
    };
    options.body_excerpt = c.excerpt_size;
    Result<Answer> answer = transport.Send({.url = server.URL("/x")}, options);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->body_read, c.wanted);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->excerpt, c.excerpt);
    EXPECT_EQ(answer->excerpt_cut, c.cut);
  }
}

TEST(Transport, DecodesCompressedBodiesOnlyWhenAsked) {
  LoopbackServer server;
  const std::string compressed = Gzip("plain text");
  server.Handle("/x", [&](const httplib::Request&, httplib::Response& res) {
    // The handler compresses whether or not the client offered to accept it, so the second half
    // can show what happens to an encoded body nobody asked for.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(compressed, "text/plain");
  });
  Transport transport;
  Result<Answer> decoded = transport.Send({.url = server.URL("/x")}, kSuiteFetchOptions);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->body, "plain text");
  EXPECT_TRUE(Has(server.Last(), "Accept-Encoding"));

  Result<Answer> raw = transport.Send({.url = server.URL("/x")}, kHttpReadyOptions);
  ASSERT_TRUE(raw.ok());
  // Without decoding the caller gets the bytes as sent, gzip header included.
  EXPECT_EQ(raw->body, compressed);
  EXPECT_FALSE(Has(server.Last(), "Accept-Encoding"));
}

TEST(Transport, ConnectionsKeptOnlyWhenAsked) {
  LoopbackServer server;
  server.Serve("/x", "{}");
  // Sends two requests and returns the client port of each. An equal port means both went over one
  // connection. The last two records are read, counted from the end, because both transports use
  // the same server and its list keeps growing.
  auto ports = [&](Transport& transport) {
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(transport.Send({.url = server.URL("/x")}, {}).ok());
    std::vector<ReceivedRequest> requests = server.Requests();
    return std::pair(requests[requests.size() - 2].remote_port, requests.back().remote_port);
  };
  Transport kept(Transport::Connections::kKept);
  auto [first, second] = ports(kept);
  EXPECT_EQ(first, second);
  Transport fresh(Transport::Connections::kNotKept);
  std::tie(first, second) = ports(fresh);
  EXPECT_NE(first, second);

  // One transport used by eight threads at once, five requests each, has to give 40 good answers.
  Transport shared(Transport::Connections::kShared);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        Result<Answer> answer = shared.Send({.url = server.URL("/x")}, kKubernetesOptions);
        // The condition adds one or zero. The atomic counter is needed because the threads add at
        // the same time.
        answered += answer.ok() && answer->body == "{}";
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 40);
}

TEST(Transport, FailuresInLibcurlsWordsOrTheCallers) {
  testing_support::RefusingPort closed;
  const std::string refused = "http://" + closed.address();
  Transport transport;
  Result<Answer> plain = transport.Send({.url = refused}, Options{});
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().message(), HasSubstr("Couldn't connect to server"));
  // The wrapper writes the method as "Get", quotes the address and appends the transport's message
  // unchanged.
  EXPECT_EQ(RequestFailed("GET", refused, plain.error()).message(),
            "Get \"" + refused + "\": " + plain.error().message());

  Failure seen;
  Options worded;
  // Replaces the error's text and leaves the details in `seen`. Each later failure overwrites
  // them, so they are checked right after the call they belong to.
  worded.describe_failure = [&seen](const Failure& failure) {
    seen = failure;
    return std::string("in our words");
  };
  Result<Answer> answer = transport.Send({.url = refused}, worded);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "in our words");
  EXPECT_EQ(seen.kind, Failure::Kind::kConnect);
  EXPECT_EQ(seen.os_errno, ECONNREFUSED);
  // The callback is given the same text that the caller would get without one.
  EXPECT_EQ(seen.message, plain.error().message());

  // Two ways for a connection to end early: closed without a byte, and closed after 3 of the 10
  // body bytes that Content-Length announced.
  struct Case {
    std::string reply;
    Failure::Kind kind;
  } cases[] = {
      {"", Failure::Kind::kEmptyReply},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Failure::Kind::kTruncated},
  };
  for (const Case& c : cases) {
    RawServer server(c.reply);
    Result<Answer> failed = transport.Send({.url = server.URL()}, worded);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(seen.kind, c.kind) << c.reply;
  }

  // A body broken off after the fields: the answer stays when asked for.
  RawServer truncated(cases[1].reply);
  Options partial = worded;
  partial.partial_answers = true;
  Result<Answer> kept = transport.Send({.url = truncated.URL()}, partial);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept->status_code, 200);
  EXPECT_EQ(kept->body, "abc");
  ASSERT_TRUE(kept->body_error.has_value());
  EXPECT_EQ(kept->body_error->message(), "in our words");
}

TEST(Transport, CertificatesVerifiedUnlessTurnedOff) {
  // The certificate is self-signed, so no authority known to the client vouches for it and the
  // check has to fail.
  LoopbackServer server(/*tls=*/true);
  server.Serve("/x", "{}");
  Transport transport;
  Failure seen;
  Options checked;
  checked.describe_failure = [&seen](const Failure& failure) {
    seen = failure;
    return failure.message;
  };
  EXPECT_FALSE(transport.Send({.url = server.URL("/x")}, checked).ok());
  EXPECT_EQ(seen.kind, Failure::Kind::kCertificate);
  Options unchecked;
  // The same server and address succeed once checking is off, which shows that the certificate
  // alone caused the failure above.
  unchecked.verify_tls = false;
  Result<Answer> answer = transport.Send({.url = server.URL("/x")}, unchecked);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->body, "{}");
}

TEST(Transport, TimeLimitsAndCancellationEndTheTransfer) {
  LoopbackServer server;
  // Shared between the test, the handler and the cancelling threads, so it lives as long as the
  // last of them needs it.
  auto gate = std::make_shared<Gate>();
  // The gate holds every answer until the end: a transfer ends early only
  // when it is cancelled or timed out.
  server.Handle("/slow", [gate](const httplib::Request&, httplib::Response& res) {
    gate->Hold();
    res.set_content("{}", "application/json");
  });
  Transport kept(Transport::Connections::kKept), fresh;
  // Run for a transport that keeps connections and for one made with the default setting.
  for (Transport* transport : {&kept, &fresh}) {
    util::ContextPtr ctx = util::Context::WithCancel(util::Context::Background());
    // Read before the send, so the thread below waits for this transfer to arrive and not for one
    // of an earlier round.
    int arrived = gate->arrivals();
    std::thread canceller([ctx, gate, arrived] {
      EXPECT_TRUE(gate->WaitForArrivals(arrived + 1));  // cancelled in flight
      ctx->Cancel();
    });
    Options options;
    options.context = ctx;
    Result<Answer> answer = transport->Send({.url = server.URL("/slow")}, options);
    // Joined before the assertion: a failed ASSERT leaves the test, and destroying a thread that
    // is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "context canceled");

    // An ended context sends nothing.
    size_t sent = server.Requests().size();
    // The options still carry the cancelled context. The call fails, and the unchanged number of
    // recorded requests shows that nothing reached the server.
    EXPECT_FALSE(transport->Send({.url = server.URL("/slow")}, options).ok());
    EXPECT_EQ(server.Requests().size(), sent);
  }

  Options limited;
  limited.timeout = std::chrono::milliseconds(200);
  Result<Answer> answer = fresh.Send({.url = server.URL("/slow")}, limited);
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error().message(), HasSubstr("timed out"));
  // Lets the handlers still held go on. The server's destructor waits for its thread and could not
  // finish while they block.
  gate->Open();
}

}  // namespace
}  // namespace vtr::net
