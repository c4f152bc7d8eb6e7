#include "render/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/strings.h"
#include "render/composite.h"
#include "render/embedded.h"

namespace ov {

namespace {

// A 26.6 value to the nearest whole pixel, still in 26.6.
int32_t roundPixel(int32_t v) { return (v + 32) & ~63; }

struct Glyph {
    int left = 0;  // bitmap origin relative to the pen, y up
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<uint8_t> coverage;  // rows x width, 0..255
};

// The text fonts have no rightwards arrow, which the version-change label needs; it is drawn
// from a small outline of our own instead of the font's empty-box glyph.
constexpr uint32_t kArrowGlyph = 0xFFFFFFFFu;

bool isArrowAt(std::string_view text, uint32_t cluster) {
    if (cluster >= text.size()) return false;
    char32_t cp = 0;
    decodeUTF8(text, cluster, &cp);
    return cp == U'\u2192';
}

void fillCoverage(int y, int count, const FT_Span* spans, void* user) {
    auto* g = static_cast<Glyph*>(user);
    for (int i = 0; i < count; ++i)
        for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x)
            if (x >= 0 && x < g->width && y >= 0 && y < g->rows)
                g->coverage[size_t(y) * size_t(g->width) + size_t(x)] = spans[i].coverage;
}

struct PlacedGlyph {
    uint32_t index;
    int32_t x;  // 26.6 offset of the glyph's origin from the pen
};

struct Run {
    std::vector<PlacedGlyph> glyphs;
    int32_t width = 0;
};

// Labels and visible patch-notes lines repeat every frame; wrapping candidates do not, so
// they are measured without being kept.
constexpr size_t kRunCacheLimit = 512;

}  // namespace

struct Face::Impl {
    std::vector<uint8_t> bytes;  // FreeType reads the font from here for the face's life
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* hbFont = nullptr;
    hb_buffer_t* buffer = nullptr;
    std::vector<hb_feature_t> features;
    int32_t ascent = 0;
    std::unordered_map<uint32_t, Glyph> glyphs;
    std::unordered_map<uint32_t, int32_t> advances;
    std::unordered_map<std::string, Run> runs;

    ~Impl() {
        if (buffer) hb_buffer_destroy(buffer);
        if (hbFont) hb_font_destroy(hbFont);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    int32_t advance(uint32_t index) {
        if (index == kArrowGlyph)
            return roundPixel(int32_t(face->size->metrics.x_ppem) * 64 * 19 / 20);
        auto it = advances.find(index);
        if (it != advances.end()) return it->second;
        int32_t adv = 0;
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0)
            adv = roundPixel(int32_t(face->glyph->advance.x));
        advances.emplace(index, adv);
        return adv;
    }

    const Glyph& glyph(uint32_t index) {
        auto it = glyphs.find(index);
        if (it != glyphs.end()) return it->second;
        Glyph g;
        if (index == kArrowGlyph) {
            g = arrowGlyph();
        } else if (index != 0 && FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
                   FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.num_grays == 256) {
                g.left = face->glyph->bitmap_left;
                g.top = face->glyph->bitmap_top;
                g.width = int(bm.width);
                g.rows = int(bm.rows);
                g.coverage.resize(size_t(g.width) * size_t(g.rows));
                for (int y = 0; y < g.rows; ++y) {
                    const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
                    std::copy(src, src + g.width, g.coverage.begin() + ptrdiff_t(y) * g.width);
                }
            }
        }
        return glyphs.emplace(index, std::move(g)).first->second;
    }

    // Shaft and head on the text's middle line, in proportion to the em size.
    Glyph arrowGlyph() {
        const double em = face->size->metrics.x_ppem;
        Glyph g;
        g.width = int(std::ceil(em * 0.95));
        g.rows = int(std::ceil(em * 0.5));
        g.left = 0;
        g.top = int(std::ceil(em * 0.55));
        g.coverage.assign(size_t(g.width) * size_t(g.rows), 0);
        const double mid = g.top - em * 0.30;  // row of the shaft's centre, from the top
        const auto p = [](double x, double y) { return FT_Vector{FT_Pos(x * 64), FT_Pos(y * 64)}; };
        const double half = std::max(0.5, em * 0.045), tip = em * 0.86;
        FT_Vector pts[] = {
            p(em * 0.1, mid - half),
            p(tip - em * 0.2, mid - half),
            p(tip - em * 0.2, mid + half),
            p(em * 0.1, mid + half),  // shaft
            p(tip - em * 0.3, mid - em * 0.21),
            p(tip, mid),
            p(tip - em * 0.3, mid + em * 0.21),
        };
        char tags[] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON,
                       FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
        short ends[] = {3, 6};
        FT_Outline outline{};
        outline.n_contours = 2;
        outline.n_points = 7;
        outline.points = pts;
        outline.tags = tags;
        outline.contours = ends;
        FT_Raster_Params params{};
        params.source = &outline;
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = fillCoverage;
        params.user = &g;
        params.clip_box = {0, 0, g.width, g.rows};
        FT_Outline_Render(library, &outline, &params);
        return g;
    }

    // Glyphs of the text with whole-pixel advances and whole-pixel pair kerning. Ligatures and
    // contextual forms stay off so that every character keeps its own glyph.
    Run shape(std::string_view original) {
        // A face draws one line: a line break inside it (an error's "\n", or "\r\n") is shown
        // as the blank it stands for rather than as nothing.
        std::string oneLine;
        std::string_view text = original;
        if (text.find_first_of("\r\n") != std::string_view::npos) {
            oneLine = replaceAll(replaceAll(std::string(text), "\r\n", " "), "\r", " ");
            std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
            text = oneLine;
        }
        Run run;
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hbFont, buffer, features.data(), unsigned(features.size()));
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
        run.glyphs.reserve(n);
        int32_t pen = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint32_t index = info[i].codepoint;
            int32_t kern = 0;
            if (index == 0 && isArrowAt(text, info[i].cluster)) {
                index = kArrowGlyph;
            } else {
                // What shaping added to the plain advance is the kerning towards the next glyph.
                kern = roundPixel(
                    int32_t(pos[i].x_advance - hb_font_get_glyph_h_advance(hbFont, index)));
            }
            const int32_t adv = advance(index);
            run.glyphs.push_back({index, pen});
            pen += adv + kern;
        }
        run.width = pen;
        return run;
    }

    const Run& cachedRun(std::string_view text) {
        std::string key(text);
        auto it = runs.find(key);
        if (it != runs.end()) return it->second;
        if (runs.size() >= kRunCacheLimit) runs.clear();
        return runs.emplace(std::move(key), shape(text)).first->second;
    }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;

int32_t Face::ascent() const { return impl_->ascent; }

int32_t Face::measure(std::string_view text) {
    if (text.empty()) return 0;
    auto it = impl_->runs.find(std::string(text));
    if (it != impl_->runs.end()) return it->second.width;
    return impl_->shape(text).width;
}

void Face::draw(Image& dst, Color c, int32_t penX, int32_t penY, std::string_view text) {
    if (text.empty()) return;
    const Rect& bounds = dst.bounds();
    if (bounds.empty()) return;
    const Run& run = impl_->cachedRun(text);
    for (const PlacedGlyph& pg : run.glyphs) {
        const Glyph& g = impl_->glyph(pg.index);
        if (g.coverage.empty()) continue;
        // Advances are whole pixels and the pen starts on one, so glyphs land on the pixel grid.
        const int gx = ((penX + pg.x) >> 6) + g.left;
        const int gy = (penY >> 6) - g.top;
        const Rect area = Rect{{gx, gy}, {gx + g.width, gy + g.rows}}.intersect(bounds);
        if (area.empty()) continue;
        for (int y = area.Min.Y; y < area.Max.Y; ++y) {
            const uint8_t* cov = g.coverage.data() + size_t(y - gy) * g.width + (area.Min.X - gx);
            blendMaskSpan(dst.pixAddr(area.Min.X, y), cov, area.dx(), c);
        }
    }
}

std::unique_ptr<Face> faceFromBytes(std::span<const uint8_t> fontBytes, double size) {
    auto impl = std::make_unique<Face::Impl>();
    impl->bytes.assign(fontBytes.begin(), fontBytes.end());
    if (impl->bytes.empty() || FT_Init_FreeType(&impl->library) != 0) return nullptr;
    if (FT_New_Memory_Face(impl->library, impl->bytes.data(), FT_Long(impl->bytes.size()), 0,
                           &impl->face) != 0) {
        impl->face = nullptr;
        return nullptr;
    }
    // 72 dpi: the size in points is the size in pixels per em.
    const FT_F26Dot6 scale = FT_F26Dot6(0.5 + size * 72 * 64 / 72);
    if (FT_Set_Char_Size(impl->face, 0, scale, 72, 72) != 0) return nullptr;
    impl->ascent = (int32_t(impl->face->size->metrics.ascender) + 63) & ~63;

    impl->hbFont = hb_ft_font_create_referenced(impl->face);
    hb_ft_font_set_load_flags(impl->hbFont, FT_LOAD_DEFAULT);
    impl->buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(impl->buffer)) return nullptr;
    for (const char* f : {"kern", "-liga", "-clig", "-dlig", "-calt", "-rlig"}) {
        hb_feature_t feature;
        if (hb_feature_from_string(f, -1, &feature)) impl->features.push_back(feature);
    }
    return std::make_unique<Face>(std::move(impl));
}

const Faces& loadFaces(double scale) {
    // Two screens of different scales at most, in practice; the map never shrinks.
    static std::mutex mu;
    static auto* made = new std::map<double, Faces>;
    std::lock_guard<std::mutex> lock(mu);
    auto it = made->find(scale);
    if (it != made->end()) return it->second;
    // Kept for the life of the process; every UI of this scale points at these.
    Faces faces;
    faces.title = faceFromBytes(embedded::cinzelBold(), 40 * scale).release();
    faces.heading = faceFromBytes(embedded::cinzelBold(), 24 * scale).release();
    faces.button = faceFromBytes(embedded::notoSansBold(), 18 * scale).release();
    faces.ui = faceFromBytes(embedded::notoSansRegular(), 14 * scale).release();
    faces.small = faceFromBytes(embedded::notoSansRegular(), 12 * scale).release();
    return made->emplace(scale, faces).first->second;
}

int32_t measureText(Face* f, std::string_view text) { return f ? f->measure(text) : 0; }

int textWidth(Face* f, std::string_view text) { return (measureText(f, text) + 63) >> 6; }

int ascentPixels(Face* f, int absent) { return f ? (f->ascent() + 63) >> 6 : absent; }

}  // namespace ov
