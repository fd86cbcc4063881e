#pragma once
// The content server's request: "FILES <count>", that many custom-file
// indices, then "END", one a line.

#include "fileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct contentRequest {
    // The files to send, in the order named; an index may repeat.
    std::vector<int32_t> files;
    // False when a line went wrong (logged); the files named before it are
    // still sent.
    bool wellFormed = false;
};

// Parses a whole request once its buffer holds "END", against the registry,
// logging what it finds. A request whose files come to more than `maxBytes`
// is refused whole.
contentRequest parseContentRequest(const std::string& buffer, const std::vector<fileDescriptor>& registry,
                                   int64_t maxBytes);
