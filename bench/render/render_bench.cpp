// Paint must stay within a few plain frame copies (it runs up to 60 times a second), and newUI
// within a small multiple of decoding the key art; each pair runs side by side here, at 1x and
// at 2x (a Retina screen: four times the pixels, the backdrop built again on a change of screen).
// The whole per-frame cost with the presentation copy, and its target, is
// bench/host/repaint_bench.cpp.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/embedded.h"
#include "render/font.h"
#include "render/layout.h"
#include "render/session_view.h"
#include "render/ui.h"

namespace {

constexpr size_t kFrameBytes =
    size_t(ov::layout::kWindowWidth) * ov::layout::kWindowHeight * 4;  // 3,110,400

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

void BM_PaintFullFrame(benchmark::State& state) {
    auto ui =
        ov::newUI(ov::layout::kWindowWidth, ov::layout::kWindowHeight, double(state.range(0)));
    const ov::SessionView v = fullView();
    ui->SetMouse(920, 656, false);
    ui->Paint(v);  // first paint wraps the notes
    ui->ScrollNews(100);
    for (auto _ : state) {
        const ov::Image& frame = ui->Paint(v);
        benchmark::DoNotOptimize(frame.row(0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintFullFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PlainFrameCopy(benchmark::State& state) {
    const size_t n = kFrameBytes * size_t(state.range(0) * state.range(0));
    std::vector<uint8_t> src(n, 7), dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_PlainFrameCopy)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_NewUI(benchmark::State& state) {
    const double scale = double(state.range(0));
    ov::loadFaces(scale);  // fonts are parsed once per process and scale, not per UI
    for (auto _ : state) {
        auto ui = ov::newUI(ov::layout::kWindowWidth, ov::layout::kWindowHeight, scale);
        benchmark::DoNotOptimize(ui.get());
    }
}
BENCHMARK(BM_NewUI)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DecodeKeyArtPNG(benchmark::State& state) {
    const auto bytes = ov::embedded::keyArt();
    for (auto _ : state) {
        // A fresh buffer each time, as a one-off decode has.
        std::vector<uint8_t> pixels;
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
            state.SkipWithError("key art does not decode");
            return;
        }
        img.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(img));
        if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError("key art does not decode");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_DecodeKeyArtPNG)->Unit(benchmark::kMillisecond);

}  // namespace
