// Lookup and decompression time for every file of the embedded store, plus
// whole answers for the page and a route of the web user interface.
//
//   build/bench/kestrelvane_asset_store_bench [--benchmark_filter=decompress]

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/built_in_config.hpp"
#include "lib/asset_store.hpp"

namespace {

using kestrelvane::AssetStore;

// Times one shared store, built on the first call and kept until the program ends. main walks its
// records to register a lookup and a decompression for each, beside a few fixed runs, then hands
// control to the benchmark library, which calls the functions here. Only the loop over the state
// is timed, so paths, totals and the policy are prepared before it.
const AssetStore& store() {
  static const AssetStore instance(kestrelvane::embedded_asset_table());
  return instance;
}

void lookup(benchmark::State& state, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(store().find(path));
}

// The pointer is held from registration until the run, so the record must outlive the loop in main
// that registers it.
void decompress(benchmark::State& state, const kestrelvane::AssetRecord* record) {
  for (auto _ : state) {
    auto bytes = AssetStore::decompress(*record);
    benchmark::DoNotOptimize(bytes);
  }
  // Throughput counts the decompressed size: 1,000 iterations over a record of 2,000 bytes report
  // 2,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record->size));
  state.counters["compressed"] = static_cast<double>(record->compressed_size);
  state.counters["size"] = static_cast<double>(record->size);
}

void lookup_every_path(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const auto& record : store().records()) paths.emplace_back(record.path);
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(store().find(path));
  }
  // One iteration is a pass over the whole list, so with 40 paths 1,000 iterations count as 40,000
  // items: the time is per pass, the item rate per lookup.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

void lookup_absent(benchmark::State& state) {
  const std::string path = "/assets/not-stored-anywhere.js";
  for (auto _ : state) benchmark::DoNotOptimize(store().find(path));
}

void decompress_everything(benchmark::State& state) {
  std::size_t total = 0;
  for (const auto& record : store().records()) total += record.size;
  for (auto _ : state) {
    for (const auto& record : store().records()) {
      auto bytes = AssetStore::decompress(record);
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void answer(benchmark::State& state, std::string request) {
  const std::string policy = kestrelvane::make_built_in_config().content_security_policy;
  for (auto _ : state) {
    auto response = kestrelvane::answer_asset_request(store(), request, policy);
    benchmark::DoNotOptimize(response);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("lookup_every_path", lookup_every_path);
  benchmark::RegisterBenchmark("lookup_absent", lookup_absent);
  benchmark::RegisterBenchmark("decompress_everything", decompress_everything)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("answer/", answer, std::string("/"))->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("answer/settings", answer, std::string("/settings"))->Unit(benchmark::kMicrosecond);
  for (const auto& record : store().records()) {
    // The path follows the prefix with no separator: a record at /a.js gives lookup/a.js, which a
    // filter can pick out.
    benchmark::RegisterBenchmark(("lookup" + std::string(record.path)).c_str(), lookup, std::string(record.path));
  }
  for (const auto& record : store().records()) {
    benchmark::RegisterBenchmark(("decompress" + std::string(record.path)).c_str(), decompress, &record)
        ->Unit(benchmark::kMicrosecond);
  }
  // Initialize takes the flags it knows out of argv, so whatever is left counts as unrecognized
  // and ends the program before anything is timed.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
