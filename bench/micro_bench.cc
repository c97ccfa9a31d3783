// SPDX-License-Identifier: MIT
// In-process figures behind the whole-process benchmark: what the digest
// costs per byte, and that appending to a StringBuffer stays linear.

#include <benchmark/benchmark.h>
#if QUORVEX_HAVE_MALLOPT
#include <malloc.h>
#endif
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/string_buffer.h"
#include "digest_list.h"
#include "exchange/curl_resources.h"
#include "exchange/request_body.h"
#include "request_form.h"

namespace {

// glibc raises its mmap threshold each time a large mapped block is freed,
// which a benchmark loop does and a run of the program does not; a fixed
// threshold keeps large buffers mapped, as they are in a run, where growing
// them moves page tables rather than bytes.
#if QUORVEX_HAVE_MALLOPT
const int kFixedMmapThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

// SHA-256 over a buffer in the chunks hashFile reads.
void BM_Sha256Chunks(benchmark::State& state) {
  const size_t total = 64u << 20, chunk = 32000;
  std::vector<unsigned char> data(total, 0x5a);
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (size_t at = 0; at < total; at += chunk)
      EVP_DigestUpdate(ctx, data.data() + at, std::min(chunk, total - at));
    unsigned char hash[EVP_MAX_MD_SIZE];
    EVP_DigestFinal_ex(ctx, hash, nullptr);
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Sha256Chunks)->Unit(benchmark::kMillisecond);

// n appends of a 65-byte digest item: time per append should not grow with n.
void BM_AppendDigestItems(benchmark::State& state) {
  const std::string item(64, 'a');
  for (auto _ : state) {
    StringBuffer list;
    for (int64_t i = 0; i < state.range(0); ++i) {
      if (list.size > 0) list.append(",", 1);
      list.append(item.data(), item.size());
    }
    benchmark::DoNotOptimize(list.data);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AppendDigestItems)->RangeMultiplier(10)->Range(200, 200000)->Complexity();

// n digests from the command line to the request body: the digest list,
// then the body with every item checked for escaping and copied once.
void BM_DigestsIntoBody(benchmark::State& state) {
  std::vector<std::string> digests;
  for (int64_t i = 0; i < state.range(0); ++i) {
    char hex[65];
    snprintf(hex, sizeof hex, "%064llx",
             static_cast<unsigned long long>(i) * 0x9e3779b97f4a7c15ull);
    digests.push_back(hex);
  }
  RunSettings settings;
  for (const std::string& digest : digests) settings.digestItems.push_back({false, digest.c_str()});
  settings.body[BodyValue::kDocumentName] = "./quorvex-cli";
  CurlEasy curl = createCurlHandle();
  for (auto _ : state) {
    StringBuffer hexHashes;
    buildDigestList(settings, {}, &hexHashes);
    HeapString body =
        buildRegistrationBody(curl.get(), currentForm().body, settings.body, hexHashes);
    benchmark::DoNotOptimize(body.get());
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_digest"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DigestsIntoBody)->RangeMultiplier(10)->Range(2000, 200000)->Complexity();

// A response body arriving in 16 KiB pieces, as libcurl delivers it.
void BM_AppendResponseChunks(benchmark::State& state) {
  const std::string chunk(16384, 'x');
  for (auto _ : state) {
    StringBuffer body;
    for (int64_t i = 0; i < state.range(0); ++i) body.append(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(body.data);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AppendResponseChunks)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace
