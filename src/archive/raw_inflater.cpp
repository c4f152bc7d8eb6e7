#include "archive/raw_inflater.h"

#include <zlib.h>

#include <memory>

#include "core/try.h"

namespace ov {

namespace {

constexpr size_t kOutBytes = 256 << 10;

}  // namespace

struct RawInflater::State {
    // zlib keeps a pointer back to the z_stream, so it never moves once initialised.
    z_stream zs{};
    bool zInit = false;
    bool ended = false;
    Sink sink;
    // Left uninitialised: a game has thousands of small entries, and zeroing a quarter of a
    // megabyte for each would cost more than inflating most of them.
    std::unique_ptr<char[]> out;

    ~State() {
        if (zInit) ::inflateEnd(&zs);
    }
};

RawInflater::RawInflater(std::unique_ptr<State> s) : s_(std::move(s)) {}
RawInflater::RawInflater(RawInflater&&) noexcept = default;
RawInflater& RawInflater::operator=(RawInflater&&) noexcept = default;
RawInflater::~RawInflater() = default;

Result<RawInflater> RawInflater::start(Sink sink) {
    auto s = std::make_unique<State>();
    if (::inflateInit2(&s->zs, -MAX_WBITS) != Z_OK) return Error("zip: cannot start inflating");
    s->zInit = true;
    s->sink = std::move(sink);
    s->out.reset(new char[kOutBytes]);
    return RawInflater(std::move(s));
}

bool RawInflater::ended() const { return s_->ended; }

Error RawInflater::feed(const char* data, size_t n) {
    State& s = *s_;
    if (s.ended) return {};
    s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.zs.avail_in = static_cast<uInt>(n);
    size_t got = 0;
    // A full piece may leave output behind in zlib even when all the input is taken: go on
    // until a piece comes out short.
    do {
        s.zs.next_out = reinterpret_cast<Bytef*>(s.out.get());
        s.zs.avail_out = static_cast<uInt>(kOutBytes);
        const int rc = ::inflate(&s.zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            s.ended = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Error("zip: damaged compressed data");
        }
        got = kOutBytes - s.zs.avail_out;
        TRY(s.sink(s.out.get(), got));
    } while (!s.ended && (s.zs.avail_in > 0 || got == kOutBytes));
    return {};
}

}  // namespace ov
