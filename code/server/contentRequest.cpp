#include "contentRequest.h"

#include "textHelpers.h"

namespace {

int leadingInt(std::string_view text)
{
    return parseLeadingInt(std::string(text));
}

} // namespace

contentRequestParser::contentRequestParser(const std::vector<fileDescriptor>& files, int64_t most)
    : registry(&files), maxBytes(most)
{
}

void contentRequestParser::take(std::string_view text)
{
    if (next == expecting::nothing)
        return;
    // Views, not copies: a request may hold half a million lines.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        if (partial.empty()) {
            line(text.substr(0, end));
        } else {
            partial.append(text.substr(0, end));
            line(partial);
            partial.clear();
        }
        text.remove_prefix(end + 1);
    }
    if (next != expecting::nothing)
        partial.append(text);
}

contentRequest contentRequestParser::finish()
{
    if (!partial.empty()) {
        std::string last = std::move(partial);
        partial.clear();
        line(last);
    }
    // Lines that run out before the "END" line end the request too.
    if (next == expecting::header)
        fail("CDN Request from client malformed!");
    else if (next != expecting::nothing)
        fail("End of CDN Request from client malformed!");
    return std::move(request);
}

void contentRequestParser::line(std::string_view text)
{
    switch (next) {
    case expecting::header:
        if (text.find("FILES") == std::string_view::npos) {
            fail("CDN Request from client malformed!");
            return;
        }
        count = leadingInt(text.substr(5));
        request.announcement = "New client requesting download of " + std::to_string(count) + " files.";
        if (count < 0)
            fail("CDN Request from client malformed!");
        else
            next = count > 0 ? expecting::index : expecting::end;
        return;
    case expecting::index: {
        int index = leadingInt(text);
        if (index < 0 || static_cast<std::size_t>(index) >= registry->size()) {
            fail("Invalid custom file index from CDN client.");
            return;
        }
        bytes += (*registry)[static_cast<std::size_t>(index)].fileSize;
        if (bytes > maxBytes) {
            fail("CDN Request from client asks for more than " + std::to_string(maxBytes) + " bytes; refused.");
            request.files.clear();
            return;
        }
        request.files.push_back(index);
        if (--count == 0)
            next = expecting::end;
        return;
    }
    case expecting::end:
        if (text == "END") {
            request.wellFormed = true;
            next = expecting::nothing;
        } else {
            fail("End of CDN Request from client malformed!");
        }
        return;
    case expecting::nothing:
        return;
    }
}

void contentRequestParser::fail(const std::string& fault)
{
    request.fault = fault;
    next = expecting::nothing;
}
