// A fast keep-alive HTTP peer on 127.0.0.1 for the HTTP benchmarks, plain or over TLS (OpenSSL,
// with a leaf of a test CA): each connection on its own thread; "/big" answers 64 MiB, anything
// else two bytes. It serves until the benchmark process ends.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#ifdef VEKSYS_HAVE_CURL
#include <curl/curl.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_sockets.h"

namespace bench_http {

constexpr size_t kBigBody = 64u << 20;

class FastPeer {
 public:
  // With a certificate and key (PEM files), every connection speaks TLS first.
  explicit FastPeer(const std::string& cert = "", const std::string& key = "") {
    if (!cert.empty()) {
      m_tls = SSL_CTX_new(TLS_server_method());
      if (m_tls == nullptr || SSL_CTX_use_certificate_chain_file(m_tls, cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(m_tls, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    }
    m_listener = vek::test::BoundLoopbackSocket(&m_port);
    SSL_CTX* tls = m_tls;
    m_thread = std::thread([this, tls] {
      for (;;) {
        const int client = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::thread([client, tls] { Serve(client, tls); }).detach();
      }
    });
    m_thread.detach();
  }
  uint16_t Port() const { return m_port; }

 private:
  struct Stream {
    int socket;
    SSL* tls;
    ssize_t Read(char* buffer, size_t size) {
      if (tls == nullptr) return ::recv(socket, buffer, size, 0);
      const int got = SSL_read(tls, buffer, static_cast<int>(size));
      return got > 0 ? got : -1;
    }
    void Write(const char* data, size_t length) {
      while (length != 0) {
        const ssize_t sent = tls != nullptr ? SSL_write(tls, data, static_cast<int>(length))
                                            : ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        length -= static_cast<size_t>(sent);
      }
    }
  };

  static void Serve(int client, SSL_CTX* context) {
    static const std::string small = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    static const std::string bigHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBigBody) + "\r\n\r\n";
    static const std::vector<char> piece(1 << 20, 'b');
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Stream stream{client, nullptr};
    if (context != nullptr) {
      stream.tls = SSL_new(context);
      SSL_set_fd(stream.tls, client);
      if (SSL_accept(stream.tls) != 1) {
        SSL_free(stream.tls);
        ::close(client);
        return;
      }
    }
    std::string pending;
    char buffer[16384];
    for (;;) {
      const ssize_t got = stream.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        const bool big = pending.compare(0, 9, "GET /big ") == 0;
        pending.erase(0, end + 4);
        if (big) {
          stream.Write(bigHead.data(), bigHead.size());
          for (size_t sent = 0; sent < kBigBody; sent += piece.size()) stream.Write(piece.data(), piece.size());
        } else {
          stream.Write(small.data(), small.size());
        }
      }
    }
    if (stream.tls != nullptr) {
      SSL_shutdown(stream.tls);
      SSL_free(stream.tls);
    }
    ::close(client);
  }

  SSL_CTX* m_tls = nullptr;  // kept for the life of the process, like the peer
  vek::test::Descriptor m_listener;
  uint16_t m_port = 0;
  std::thread m_thread;
};

#ifdef VEKSYS_HAVE_CURL
// libcurl's multi interface used directly: one easy handle on a multi handle, driven to the end
// of each transfer; the same request on the wire as the layer's (agent "bench", HTTP/1.1, no
// proxy). With a CA file, https URLs trust it.
struct CurlMulti {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  size_t total = 0;
  std::string base;
  std::string agent;
  curl_slist* headers = nullptr;  // kept for the life of the process, like the handles
  static size_t Write(char*, size_t size, size_t count, void* self) {
    static_cast<CurlMulti*>(self)->total += size * count;
    return size * count;
  }
  CurlMulti(std::string baseUrl, const std::string& caFile) : base(std::move(baseUrl)) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  }
  // The request the default driver sends, with libcurl's own means: the same header lines (its
  // agent, "Accept-Encoding: gzip, deflate" with decoding on, "Proxy-Connection: Keep-Alive") and
  // the cookie engine on, so that both sides do the same work for the wire.
  void SendTheDriversHeaders(const std::string& userAgent) {
    agent = userAgent;
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    headers = curl_slist_append(headers, "Proxy-Connection: Keep-Alive");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  }
  size_t Get(const char* path) {
    total = 0;
    const std::string url = base + path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (curl_multi_info_read(multi, &left) != nullptr) {
    }
    curl_multi_remove_handle(multi, easy);
    return total;
  }
};
#endif

}  // namespace bench_http
