// Serving one embedded page file: the lookup of the request path in the packed table and the brotli
// decode, over the real table packed from dist/.
//   build-bench/bench/bench_assets
#include "shell/assets.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "lib/context.h"

namespace {

const shell::EmbeddedFiles& table() {
    static const shell::EmbeddedFiles files = veldrake::embedded_files();
    return files;
}

// The page, a script, the 3D library, a font, and an address that ends on the index page.
const char* const kRequests[] = {"/en/wall.html", "/wall.js", "/vendor/three.min.js",
                                 "/fonts/big-shoulders-display-latin-900-normal.woff2", "/zh-tw"};

void Serve(benchmark::State& state) {
    const char* request = kRequests[state.range(0)];
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto asset = shell::load_asset(table(), request);
        if (!asset) {
            state.SkipWithError("not in the table");
            return;
        }
        bytes = asset->bytes.size();
        benchmark::DoNotOptimize(asset->bytes.data());
    }
    state.SetLabel(request);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(Serve)->DenseRange(0, std::size(kRequests) - 1)->Unit(benchmark::kMicrosecond);

void Lookup(benchmark::State& state) {
    const char* request = kRequests[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(shell::find_asset(table(), request));
    state.SetLabel(request);
}
BENCHMARK(Lookup)->DenseRange(0, std::size(kRequests) - 1);

}  // namespace

BENCHMARK_MAIN();
