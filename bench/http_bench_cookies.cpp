// Cookies for a URL among 500 cookies of 50 domains: the process cookie store's VEKSysGetCookie
// against Qt 5's QNetworkCookieJar::cookiesForUrl on the same cookies (the jar filled with
// insertCookie) and the same URLs, timed in turns.
#if defined(VEKSYS_HAVE_QT5_NETWORK)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <veksys/httpcookies.h>

#include "bench/in_turns.h"

namespace {

constexpr int kDomains = 50;
constexpr int kPerDomain = 10;
constexpr int kLookups = 2000;

char g_root[] = "/tmp/veksys-cookie-bench-XXXXXX";

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

class Jar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::insertCookie;
};

struct Cookies {
  std::vector<std::string> urls;
  std::vector<QUrl> qurls;
  Jar jar;
  Cookies() {
    // The store writes the application's Internet settings once: into a registry of its own.
    if (mkdtemp(g_root) != nullptr) {
      setenv("VEKRegistryRoot", g_root, 1);
      std::atexit(RemoveRoot);
    }
    for (int d = 0; d < kDomains; ++d) {
      const std::string domain = std::string("d").append(std::to_string(d)).append(".example.com");
      const std::string origin = "https://www." + domain;
      for (int c = 0; c < kPerDomain; ++c) {
        const std::string name = std::string("c").append(std::to_string(c));
        const std::string value = std::string("v").append(std::to_string(d * 100 + c));
        // Half the cookies are the domain's, half the host's on /app/.
        const bool domainCookie = c % 2 == 0;
        const std::string line = name + "=" + value + (domainCookie ? "; Domain=" + domain + "; Path=/" : "; Path=/app/");
        VEKSysSetCookie((origin + "/app/").c_str(), line.c_str(), VEKSYS_COOKIE_NO_INTERNET);
        QNetworkCookie cookie(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        cookie.setDomain(QString::fromStdString(domainCookie ? "." + domain : "www." + domain));
        cookie.setPath(domainCookie ? "/" : "/app/");
        jar.insertCookie(cookie);
      }
    }
    for (int i = 0; i < kLookups; ++i) {
      const int d = (i * 7) % kDomains;
      const std::string url = "https://www.d" + std::to_string(d) + ".example.com" + (i % 2 == 0 ? "/app/page" : "/");
      urls.push_back(url);
      qurls.push_back(QUrl(QString::fromStdString(url)));
    }
    // Both sides must find the same cookies, or the timing compares nothing.
    for (size_t i = 0; i < 2; ++i) {
      char* text = nullptr;
      VEKSysGetCookie(urls[i].c_str(), nullptr, &text, VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT);
      int ours = 0;
      for (const char* at = text; at != nullptr && (at = std::strchr(at, '=')) != nullptr; ++at) ++ours;
      std::free(text);
      if (ours != jar.cookiesForUrl(qurls[i]).size()) std::abort();
    }
  }
};

Cookies& TheCookies() {
  static Cookies* cookies = new Cookies();
  return *cookies;
}

void LookupsOurs() {
  Cookies& c = TheCookies();
  size_t total = 0;
  for (const std::string& url : c.urls) {
    char* text = nullptr;
    if (VEKSysGetCookie(url.c_str(), nullptr, &text, VEKSYS_COOKIE_HEADER | VEKSYS_COOKIE_NO_IMPORT) == 0) {
      total += std::strlen(text);
      std::free(text);
    }
  }
  benchmark::DoNotOptimize(total);
}

void LookupsQt() {
  Cookies& c = TheCookies();
  size_t total = 0;
  for (const QUrl& url : c.qurls) total += static_cast<size_t>(c.jar.cookiesForUrl(url).size());
  benchmark::DoNotOptimize(total);
}

void BM_CookiesForUrl_InTurns_QtJar(benchmark::State& state) {
  TheCookies();
  bench_turns::RunInTurns(state, LookupsOurs, LookupsQt);
}
BENCHMARK(BM_CookiesForUrl_InTurns_QtJar)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

#endif
