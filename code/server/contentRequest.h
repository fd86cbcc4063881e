#pragma once
// The content server's request: "FILES <count>", that many custom-file
// indices, then "END", one a line. It is parsed as it arrives, so that the
// work of a long request is spread over the ticks that bring it.

#include "fileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct contentRequest {
    // The files to send, in the order named; an index may repeat.
    std::vector<int32_t> files;
    // False when a line went wrong; the files named before it are still sent.
    bool wellFormed = false;
    // What the request calls for in the log, in order: the count it
    // announced, when it did, then the fault, when there was one.
    std::string announcement;
    std::string fault;
};

class contentRequestParser {
public:
    // Indices are checked against the registry as it is when their line is
    // read. A request whose files come to more than `maxBytes` is refused
    // whole.
    contentRequestParser(const std::vector<fileDescriptor>& registry, int64_t maxBytes);

    // The next bytes: every line they end is parsed now.
    void take(std::string_view bytes);
    // The request is over ("END" has arrived): the text after the last line
    // feed is its last line.
    contentRequest finish();

private:
    enum class expecting { header, index, end, nothing };

    const std::vector<fileDescriptor>* registry;
    int64_t maxBytes;
    expecting next = expecting::header;
    int count = 0;
    int64_t bytes = 0;
    std::string partial;
    contentRequest request;

    void line(std::string_view text);
    void fail(const std::string& fault);
};
