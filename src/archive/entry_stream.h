// The one decoder of an archive entry: the bytes of the entry's span (local header, data,
// whatever trails it) go in, in order, and its uncompressed data comes out. Bytes off the network
// are pushed in as they arrive; an entry of an archive on disk is read into it by a read loop
// (zip_reader.h's openEntry and readEntry). Either way the same checks hold: the entry is neither
// encrypted nor of another method, its local header agrees with the directory record, the data
// ends within the span and holds exactly the declared size, and the CRC-32 matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/zip_directory.h"
#include "core/error.h"

namespace ov {

class EntryStream {
  public:
    using Sink = std::function<Error(const char* data, size_t n)>;

    // e and span come from the checked central directory; sink gets the uncompressed data.
    EntryStream(const ZipDirEntry& e, ByteRange span, Sink sink);
    EntryStream(EntryStream&&) noexcept;
    EntryStream& operator=(EntryStream&&) noexcept;
    ~EntryStream();

    // The next n bytes of the span.
    Error feed(const char* data, size_t n);
    // Once the whole span was fed (or wanted() came to 0): the data must be complete and its
    // CRC-32 right.
    Error finish();

    // How many more bytes of the span it can use at most: the rest of the local header, then the
    // rest of the data; 0 once the data is all in (what trails it is not content).
    uint64_t wanted() const;
    // Where in the archive the next byte fed belongs.
    uint64_t position() const;
    // Whether the local header is complete and checked, so the data begins at position().
    bool inData() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ov
