// The per-frame cost of the presentation copy: one full 1080 x 720 frame into the buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/frame_present.h"
#include "render/image.h"

namespace {

// Builds the frame and its target buffer before the timed loop, so only copyBGRA is measured, then
// reports the bytes copied so the library can print throughput.
void BM_CopyBGRAFullFrame(benchmark::State& state) {
    ov::Image frame(ov::rect(0, 0, ov::kFrameWidth, ov::kFrameHeight));
    for (int y = 0; y < ov::kFrameHeight; ++y) {
        // The casts wrap at 256, so x = 300 stores 44.
        for (int x = 0; x < ov::kFrameWidth; ++x)
            frame.set(x, y, ov::Color{uint8_t(x), uint8_t(y), 7, 255});
    }
    std::vector<uint8_t> buffer(ov::kFrameBytes);
    for (auto _ : state) {
        ov::copyBGRA(buffer, frame);
        // Nothing reads the buffer, so these two calls keep the compiler from dropping the copy's
        // writes.
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ov::kFrameBytes));
}
BENCHMARK(BM_CopyBGRAFullFrame);

}  // namespace

BENCHMARK_MAIN();
