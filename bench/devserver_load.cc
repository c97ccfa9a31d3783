// SPDX-License-Identifier: MIT
// Load for quorvex-devserver: CLIENTS threads, each on one kept-alive
// connection (or, with "fresh", a new connection a request), register
// DIGESTS new digests a request for SECONDS seconds (or, with "verify",
// verify them: the HTTP layer without the store's writer).  Prints the
// requests answered 200 per second.
//   devserver_load URL APIKEY SECONDS CLIENTS DIGESTS [fresh] [verify]

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void client(const std::string& url, const std::string& apiKey, int index, int digests, bool fresh,
            bool verify, const std::atomic<bool>& stop, std::atomic<long>& answered) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("X-ApiKey: " + apiKey).c_str());
  curl_easy_setopt(curl, CURLOPT_URL,
                   (url + (verify ? "/API/v4/verify" : "/API/v4/register")).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, fresh ? 1L : 0L);
  std::string body;
  for (long serial = 0; !stop; ++serial) {
    body = verify ? "verifyDocHashes=" : "hashes=";
    for (int d = 0; d < digests; ++d) {
      char hex[66];
      snprintf(hex, sizeof hex, "%s%016x%016lx%032x", d == 0 ? "" : ",", index, serial, d);
      body += hex;
    }
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK &&
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200)
      ++answered;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace

int main(int argc, char** argv) {
  bool fresh = false, verify = false;
  for (int i = 6; i < argc; ++i) {
    fresh = fresh || std::string(argv[i]) == "fresh";
    verify = verify || std::string(argv[i]) == "verify";
  }
  if (argc < 6 || argc - 6 != (fresh ? 1 : 0) + (verify ? 1 : 0)) {
    fprintf(stderr, "usage: %s URL APIKEY SECONDS CLIENTS DIGESTS [fresh] [verify]\n", argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  double seconds = atof(argv[3]);
  int clients = atoi(argv[4]), digests = atoi(argv[5]);
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(client, argv[1], argv[2], i, digests, fresh, verify, std::cref(stop),
                         std::ref(answered));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%.0f\n", answered / elapsed);
  return 0;
}
