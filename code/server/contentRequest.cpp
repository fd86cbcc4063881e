#include "contentRequest.h"

#include "logger.h"
#include "textHelpers.h"

#include <algorithm>
#include <string_view>

namespace {

// The buffer's lines one at a time, split at line feeds; text after the last
// line feed is a line too. Views, not copies: a request may hold half a
// million lines.
class lineReader {
public:
    explicit lineReader(std::string_view text) : rest(text) {}
    bool next(std::string_view& line)
    {
        if (rest.empty())
            return false;
        std::size_t end = std::min(rest.find('\n'), rest.size());
        line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        return true;
    }

private:
    std::string_view rest;
};

int leadingInt(std::string_view text)
{
    return parseLeadingInt(std::string(text));
}

} // namespace

contentRequest parseContentRequest(const std::string& buffer, const std::vector<fileDescriptor>& registry,
                                   int64_t maxBytes)
{
    contentRequest request;
    lineReader lines(buffer);
    std::string_view line;
    if (!lines.next(line) || line.find("FILES") == std::string_view::npos) {
        zun::error("CDN Request from client malformed!");
        return request;
    }
    int count = leadingInt(line.substr(5));
    zun::info("New client requesting download of " + std::to_string(count) + " files.");
    if (count < 0) {
        zun::error("CDN Request from client malformed!");
        return request;
    }
    // A line holds two bytes at the least.
    request.files.reserve(std::min(static_cast<std::size_t>(count), buffer.size() / 2));
    int64_t bytes = 0;
    bool more = lines.next(line);
    for (; count > 0 && more; --count, more = lines.next(line)) {
        int index = leadingInt(line);
        if (index < 0 || static_cast<std::size_t>(index) >= registry.size()) {
            zun::error("Invalid custom file index from CDN client.");
            return request;
        }
        bytes += registry[static_cast<std::size_t>(index)].fileSize;
        if (bytes > maxBytes) {
            zun::error("CDN Request from client asks for more than " + std::to_string(maxBytes) +
                       " bytes; refused.");
            request.files.clear();
            return request;
        }
        request.files.push_back(index);
    }
    // Lines that run out before the "END" line end the request too.
    if (count > 0 || !more || line != "END") {
        zun::error("End of CDN Request from client malformed!");
        return request;
    }
    request.wellFormed = true;
    return request;
}
