#pragma once
// The content server's request: "FILES <count>", that many custom-file
// indices, then "END", one a line.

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

// Parses a whole request once its buffer holds "END", against a registry of
// `fileCount` files, logging what it finds.
contentRequest parseContentRequest(const std::string& buffer, std::size_t fileCount);
