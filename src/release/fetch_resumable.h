// One file fetched across broken connections: each new attempt goes back to the first address
// (signed redirect targets expire, so the chain is followed afresh) and asks only for the bytes
// still missing, with "Range" and "If-Range". A 206 whose Content-Range continues the file is
// appended; a 200 starts the file over. Log lines name the asset, never an address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "release/download.h"
#include "release/github.h"

namespace ov {

// How far a file has come. Carried across attempts, and across runs through a part's record.
struct FetchState {
    int64_t have = 0;       // bytes on disk, all of them already seen by the observers
    int64_t total = -1;     // the whole file's size once an answer told it
    std::string validator;  // the serving host's ETag (strong), else its Last-Modified
};

struct FetchJob {
    DownloadTarget from;
    std::string token;
    std::string name;  // the asset's name, for log lines
    int fd = -1;       // the destination, open for reading and writing; not owned
    std::string path;  // for error texts
    std::vector<ByteObserver*> observers;
    ProgressFunc progress;
    DownloadPolicy policy;
    // A digest will prove the whole file, so the rest may be asked for even without a validator.
    bool provenLater = false;
    // Called once per answer that is about to write, with the state it writes from; an error
    // ends the fetch. Where a part is kept across runs, this is when its record is saved.
    std::function<Error(const FetchState&)> onAnswer;
};

// Fetches the rest of job's file into job.fd from st.have on; st follows every byte written.
// Fails with the last attempt's error once the retries are used up or the time limit is reached,
// and at once for answers that no retry would change (a 4xx other than 408 and 429, a range
// answer that does not continue the file, a local write failure).
Error fetchResumable(const FetchJob& job, FetchState& st);

// What Retry-After asks for, in seconds (delay-seconds or an HTTP date); -1 when absent or
// unreadable.
int64_t retryAfterSeconds(const HttpHeaders& headers);

// Error text with every address's query string and fragment left out, for log lines: a signed
// address carries its signature there.
std::string withoutQueries(std::string_view text);

}  // namespace ov
