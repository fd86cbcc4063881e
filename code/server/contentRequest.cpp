/*
 * Parses the request line by line as bytes arrive: the header, then the announced number of
 * indices, then END. take splits out each complete line and keeps the unfinished tail in partial;
 * finish parses that tail as a last line. fail records the first fault and stops all further
 * parsing, keeping the files named before it, except past the byte limit, where they are emptied.
 */
#include "contentRequest.h"

#include "contentLimits.h"

#include <charconv>
#include <optional>

namespace {

// A count or an index: blanks, then decimal digits within 32 bits and
// nothing after them but the carriage return of a CRLF line end. Anything
// else is no number at all, never file 0.
std::optional<int32_t> wholeNumber(std::string_view text)
{
    // Leading blanks only; an empty or all-blank text is no number, and text is never empty when
    // its back is read.
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(start);
    if (text.back() == '\r')
        text.remove_suffix(1);
    int32_t value = 0;
    const char* end = text.data() + text.size();
    // A leading digit is required, so a minus sign never gets as far as from_chars and "-1" never
    // reaches the registry check.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // Overflow past 32 bits or any trailing character rejects the line: "12x" and "99999999999"
    // are both no number.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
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
        // A line split across takes is joined in partial first; one wholly inside these bytes is
        // parsed in place.
        if (partial.empty()) {
            line(text.substr(0, end));
        } else {
            partial.append(text.substr(0, end));
            line(partial);
            partial.clear();
        }
        text.remove_prefix(end + 1);
    }
    // After a fault or END nothing more is kept.
    if (next != expecting::nothing)
        partial.append(text);
}

contentRequest contentRequestParser::finish()
{
    // An END sent with no final line feed waits here: "FILES 1", "7", "END" leave END in partial.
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
    case expecting::header: {
        // "FILES" anywhere but first leaves more than blanks before the count.
        std::optional<int32_t> announced;
        // "FILES 3\r" leaves " 3\r", read as 3; a count of 0 goes straight to END.
        if (text.find("FILES") != std::string_view::npos)
            announced = wholeNumber(text.substr(5));
        if (!announced) {
            fail("CDN Request from client malformed!");
            return;
        }
        count = *announced;
        request.announcement = "New client requesting download of " + std::to_string(count) + " files.";
        if (count > contentMaxRequestFiles) {
            fail("CDN Request from client names more than " + std::to_string(contentMaxRequestFiles) +
                 " files; refused.");
            return;
        }
        next = count > 0 ? expecting::index : expecting::end;
        return;
    }
    case expecting::index: {
        std::optional<int32_t> index = wholeNumber(text);
        // The value is never negative here, so the cast only lets through indices below the
        // registry's size.
        if (!index || static_cast<std::size_t>(*index) >= registry->size()) {
            fail("Invalid custom file index from CDN client.");
            return;
        }
        bytes += (*registry)[static_cast<std::size_t>(*index)].fileSize;
        if (bytes > maxBytes) {
            fail("CDN Request from client asks for more than " + std::to_string(maxBytes) + " bytes; refused.");
            // Refused whole: unlike other faults, the files named so far are not sent.
            request.files.clear();
            return;
        }
        request.files.push_back(*index);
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
