// SHA-256 of every file named on the command line, once per iteration, through the
// engine's own hashing (reads of up to 1 MiB). Reports bytes per second of the thread's
// processor time, reading included; bench/run sets it against `openssl speed -evp sha256`,
// which counts processor time too.
//
//   ostrel_hash_bench [benchmark flags] FILE...
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_facts.h"

namespace {

void hash_files(benchmark::State& state, const std::vector<std::filesystem::path>& files) {
  std::int64_t bytes = 0;
  for (const auto& file : files)
    bytes += static_cast<std::int64_t>(std::filesystem::file_size(file));
  for (auto _ : state) {
    for (const auto& file : files) {
      auto digest = ostrel::hash_file(file);
      if (!digest) {
        state.SkipWithError(("cannot hash " + file.string() + ": " + digest.error().text).c_str());
        return;
      }
      benchmark::DoNotOptimize(digest->data());
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::filesystem::path> files(argv + 1, argv + argc);
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [benchmark flags] FILE...\n", argv[0]);
    return 2;
  }
  benchmark::RegisterBenchmark("hash_files", hash_files, files);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
