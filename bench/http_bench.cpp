// Cracking 10,000 URLs into their parts, ours against libcurl's URL API (set, then get each
// part), and percent-encoding 10,000 URI components, ours against Qt 5's QUrl::toPercentEncoding
// (told to keep the same bytes), each pair timed in turns for its ratio in the same moments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(VEKSYS_HAVE_CURL)
#include <curl/curl.h>
#endif
#if defined(VEKSYS_HAVE_QT5)
#include <QByteArray>
#include <QString>
#include <QUrl>
#endif

#include <veksys/httptools.h>
#include <veksys/unicodestring.h>

#include "bench/in_turns.h"

namespace {

constexpr int kUrls = 10000;

const std::vector<std::string>& Urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> u;
    char buffer[256];
    for (int i = 0; i < kUrls; ++i) {
      switch (i % 4) {
        case 0:
          std::snprintf(buffer, sizeof buffer, "https://user%d:secret%d@host%d.example.com:8443/api/v1/items/%d?q=%d&x=y#top",
                        i, i, i, i, i);
          break;
        case 1: std::snprintf(buffer, sizeof buffer, "http://service%d.example.org/path/to/resource%d.json", i, i); break;
        case 2: std::snprintf(buffer, sizeof buffer, "https://[::1]:%d/3dspace/resources/v1/modeler?tenant=%d", 1025 + i, i); break;
        default: std::snprintf(buffer, sizeof buffer, "http://h%d.test:8080/?a=%d&b=%d", i, i, i * 3); break;
      }
      u.emplace_back(buffer);
    }
    return u;
  }();
  return urls;
}

void CrackOurs() {
  char scheme[16], host[256], user[64], password[64], path[512], extra[512];
  for (const std::string& url : Urls()) {
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = sizeof scheme;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUserName = user;
    parts.dwUserNameLength = sizeof user;
    parts.lpszPassword = password;
    parts.dwPasswordLength = sizeof password;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    benchmark::DoNotOptimize(VEKSysCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts));
    benchmark::DoNotOptimize(parts);
  }
}

#if defined(VEKSYS_HAVE_CURL)
void CrackCurl(CURLU* handle) {
  const CURLUPart wanted[] = {CURLUPART_SCHEME, CURLUPART_HOST,  CURLUPART_PORT,  CURLUPART_USER,
                              CURLUPART_PASSWORD, CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT};
  for (const std::string& url : Urls()) {
    benchmark::DoNotOptimize(curl_url_set(handle, CURLUPART_URL, url.c_str(), 0));
    for (const CURLUPart part : wanted) {
      char* text = nullptr;
      if (curl_url_get(handle, part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK) {
        benchmark::DoNotOptimize(text);
        curl_free(text);
      }
    }
  }
}

void BM_CrackUrl_InTurns_Curl(benchmark::State& state) {
  CURLU* handle = curl_url();
  bench_turns::RunInTurns(state, CrackOurs, [handle] { CrackCurl(handle); });
  curl_url_cleanup(handle);
}
BENCHMARK(BM_CrackUrl_InTurns_Curl)->Unit(benchmark::kMillisecond);
#endif

void BM_CrackUrl_Ours(benchmark::State& state) {
  for (auto _ : state) CrackOurs();
  state.SetItemsProcessed(state.iterations() * kUrls);
}
BENCHMARK(BM_CrackUrl_Ours)->Unit(benchmark::kMillisecond);

// URI components: a name, a value with blanks and reserved characters, and accented letters.
const std::vector<std::string>& Components() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    char buffer[160];
    for (int i = 0; i < kUrls; ++i) {
      std::snprintf(buffer, sizeof buffer, "Pi\xC3\xA8" "ce n\xC2\xB0%d & co / r\xC3\xA9vision=%d?x#y (%d)", i, i % 97, i * 7);
      t.emplace_back(buffer);
    }
    return t;
  }();
  return texts;
}

const std::vector<VEKUnicodeString>& OurComponents() {
  static const std::vector<VEKUnicodeString> texts = [] {
    std::vector<VEKUnicodeString> t;
    for (const std::string& s : Components()) {
      VEKUnicodeString text;
      text.BuildFromUTF8(s.data(), s.size());
      t.push_back(text);
    }
    return t;
  }();
  return texts;
}

void EncodeOurs() {
  VEKUnicodeString out;
  for (const VEKUnicodeString& text : OurComponents()) {
    benchmark::DoNotOptimize(QELEncodeURIComponent(text, out, 0));
    benchmark::DoNotOptimize(out);
  }
}

void BM_EncodeURIComponent_Ours(benchmark::State& state) {
  for (auto _ : state) EncodeOurs();
  state.SetItemsProcessed(state.iterations() * kUrls);
}
BENCHMARK(BM_EncodeURIComponent_Ours)->Unit(benchmark::kMillisecond);

#if defined(VEKSYS_HAVE_QT5)
const std::vector<QString>& QtComponents() {
  static const std::vector<QString> texts = [] {
    std::vector<QString> t;
    for (const std::string& s : Components()) t.push_back(QString::fromUtf8(s.data(), static_cast<int>(s.size())));
    return t;
  }();
  return texts;
}

void EncodeQt() {
  const QByteArray keep("!'()*");  // ours keeps these too
  for (const QString& text : QtComponents()) {
    QByteArray out = QUrl::toPercentEncoding(text, keep);
    benchmark::DoNotOptimize(out.constData());
  }
}

void BM_EncodeURIComponent_InTurns_Qt(benchmark::State& state) {
  // Both give the same text for the same component.
  VEKUnicodeString ours;
  QELEncodeURIComponent(OurComponents()[1], ours, 0);
  if (QUrl::toPercentEncoding(QtComponents()[1], "!'()*") != QByteArray(ours.ConvertToChar())) {
    state.SkipWithError("the two encodings differ");
    return;
  }
  bench_turns::RunInTurns(state, EncodeOurs, EncodeQt);
}
BENCHMARK(BM_EncodeURIComponent_InTurns_Qt)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
