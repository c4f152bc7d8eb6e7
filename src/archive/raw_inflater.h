// Decoding a zip entry's deflated data (a raw deflate stream, without zlib's or gzip's wrapper)
// as its bytes come in, from a file or off the network alike.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/error.h"

namespace ov {

class RawInflater {
  public:
    using Sink = std::function<Error(const char* data, size_t n)>;

    // A new stream whose uncompressed data goes to sink, in pieces of at most 256 KiB.
    static Result<RawInflater> start(Sink sink);
    RawInflater(RawInflater&&) noexcept;
    RawInflater& operator=(RawInflater&&) noexcept;
    ~RawInflater();

    // Decodes the next n bytes of the stream, handing on everything they yield, also what is
    // still held back when they end just as a piece fills up. Bytes after the end of the stream
    // are passed over. Fails with "zip: damaged compressed data", or with the sink's error.
    Error feed(const char* data, size_t n);
    // Whether the end of the stream has been decoded.
    bool ended() const;

  private:
    struct State;
    explicit RawInflater(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

}  // namespace ov
