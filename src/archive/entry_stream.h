// Unpacking one archive entry from its bytes as they arrive, without the archive on disk: the
// bytes of the entry's span (local header, data, whatever trails it) go in, in order, and its
// uncompressed data comes out. The same checks hold as for an entry read from a file
// (zip_reader.h): the local header must agree with the directory record, the data must end within
// the span and hold exactly the declared size, and the CRC-32 must match.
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
    // Once the whole span was fed: the data must be complete and its CRC-32 right.
    Error finish();

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace ov
