#include "contentRequest.h"

#include "logger.h"
#include "textHelpers.h"

namespace {

// The lines of the buffer, split at line feeds; text after the last line
// feed is a line too.
std::vector<std::string> linesOf(const std::string& buffer)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t end = buffer.find('\n', start);
        if (end == std::string::npos)
            end = buffer.size();
        lines.emplace_back(buffer, start, end - start);
        start = end + 1;
    }
    return lines;
}

} // namespace

contentRequest parseContentRequest(const std::string& buffer, const std::vector<fileDescriptor>& registry,
                                   int64_t maxBytes)
{
    contentRequest request;
    std::vector<std::string> lines = linesOf(buffer);
    if (lines.empty() || lines[0].find("FILES") == std::string::npos) {
        zun::error("CDN Request from client malformed!");
        return request;
    }
    int count = parseLeadingInt(lines[0].substr(5));
    zun::info("New client requesting download of " + std::to_string(count) + " files.");
    if (count < 0) {
        zun::error("CDN Request from client malformed!");
        return request;
    }
    int64_t bytes = 0;
    std::size_t line = 1;
    for (; count > 0 && line < lines.size(); --count, ++line) {
        int index = parseLeadingInt(lines[line]);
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
    if (count > 0 || line >= lines.size() || lines[line] != "END") {
        zun::error("End of CDN Request from client malformed!");
        return request;
    }
    request.wellFormed = true;
    return request;
}
