// The cost of one full repaint as the window host makes it each due frame: the renderer paints
// the whole screen, then the presentation copies it out with red and blue swapped. At 1x and
// at 2x (a Retina screen, four times the pixels), side by side with a plain copy of a frame's
// bytes. The 2x repaint must stay under 8 ms of CPU time: the run fails when it does not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_present.h"
#include "render/layout.h"
#include "render/session_view.h"
#include "render/ui.h"

namespace {

constexpr double kTargetMillis2x = 8;

ov::SessionView fullView() {
    ov::SessionView v;
    v.NewsTitle = "Release v1.0.61 \u2014 The Ashen Stair";
    for (int i = 0; i < 40; ++i)
        v.NewsBody +=
            "\u2022 Fixed a long-standing problem with the tower's upper floors, number " +
            std::to_string(i) + ".\n";
    v.Status = "Updating";
    v.LocalVersion = "v1.0.60";
    v.RemoteVersion = "v1.0.61";
    v.Progress = -1;  // the moving block: the costliest bar
    v.ProgressLabel = "Downloading  215.0 MB / 512.0 MB";
    v.PlayEnabled = true;
    v.PlayLabel = "PLAY";
    v.Busy = true;
    v.LauncherVer = "1.0.61";
    return v;
}

size_t frameBytes(int scale) { return ov::kFrameBytes * size_t(scale) * size_t(scale); }

void BM_FullRepaint(benchmark::State& state) {
    const int scale = int(state.range(0));
    auto ui = ov::newUI(ov::layout::kWindowWidth, ov::layout::kWindowHeight, scale);
    const ov::SessionView v = fullView();
    ui->SetMouse(920, 656, false);
    ui->Paint(v);  // first paint wraps the notes
    ui->ScrollNews(100);
    std::vector<uint8_t> buffer(frameBytes(scale));
    for (auto _ : state) {
        ov::copyBGRA(buffer, ui->Paint(v));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FullRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PlainFrameCopy(benchmark::State& state) {
    const size_t n = frameBytes(int(state.range(0)));
    std::vector<uint8_t> src(n, 7), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainFrameCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps the 2x repaint's CPU time per frame.
class TargetReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred &&
                r.benchmark_name() == "BM_FullRepaint/2")
                // Milliseconds, the benchmark's unit; of several repetitions, the slowest.
                repaint2x = std::max(repaint2x, r.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double repaint2x = -1;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.repaint2x < 0) return 0;  // filtered out
    const bool met = reporter.repaint2x < kTargetMillis2x;
    std::printf("full repaint at 2x: %.2f ms CPU per frame, target under %.0f ms: %s\n",
                reporter.repaint2x, kTargetMillis2x, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
