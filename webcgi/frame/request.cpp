/*
 * Holds the process's single request state and fills it. cgi_capture_environment reads the CGI
 * variables, and cgi_parse_multipart reads a multipart body from a descriptor into a linked list
 * of form entries. Parsing goes through body_reader, which buffers input and allows bounded
 * push-back. copy_until_delimiter moves each part's content into a content_sink: a temporary file
 * with mode 0600 for file parts, or memory for plain fields. Entries stay in g_request until
 * cgi_release_form_entries deletes them and removes their temporary files, so capture must run
 * before parsing and release must come after all use.
 */
#include "webcgi/frame/request.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/nvr_root.h"

namespace {

cgi_request g_request;

// Upper bound for header names, header values and parameter texts, and for the captured content
// type.
constexpr size_t kFieldLimit = 1023;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool starts_with_nocase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads the body from a descriptor in blocks, never more than the content length, and lets the
// parser give back bytes it looked at. The last kHistory bytes before the read position stay in
// the buffer, so up to that many bytes can be pushed back.
class body_reader {
  public:
    // A zero or negative limit reads nothing.
    body_reader(int fd, long limit) : fd_(fd), remaining_(limit > 0 ? limit : 0) {}

    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    // Push-back is clamped to the bytes still held before pos_. fill keeps up to kHistory of those
    // bytes.
    void unget(size_t count) { pos_ -= count <= pos_ ? count : pos_; }
    size_t available() const { return end_ - pos_; }
    const char* data() const { return buffer_ + pos_; }
    // Callers here skip only within available().
    void skip(size_t count) { pos_ += count; }

    // Reads more input behind what is buffered; false at the end of the body or on an error.
    bool fill() {
        // Example: with pos_ 5000 and end_ 9000, 3976 bytes are dropped, leaving pos_ 1024 and
        // end_ 5024. The 1024 bytes before the read position remain for unget.
        if (pos_ > kHistory) {
            size_t drop = pos_ - kHistory;
            std::memmove(buffer_, buffer_ + drop, end_ - drop);
            pos_ -= drop;
            end_ -= drop;
        }
        size_t room = sizeof buffer_ - end_;
        // Reads stop at the content length, so bytes a client sends beyond its declared length are
        // left unread.
        if (room == 0 || remaining_ == 0) return false;
        if (static_cast<long>(room) > remaining_) room = static_cast<size_t>(remaining_);
        ssize_t got;
        do {
            got = ::read(fd_, buffer_ + end_, room);
        } while (got < 0 && errno == EINTR);
        // An error or an early end of file also zeroes remaining_, so every later fill fails at
        // once.
        if (got <= 0) {
            remaining_ = 0;
            return false;
        }
        end_ += static_cast<size_t>(got);
        remaining_ -= got;
        return true;
    }

  private:
    static constexpr size_t kHistory = 1024;
    int fd_;
    long remaining_;
    size_t pos_ = 0;
    size_t end_ = 0;
    char buffer_[64 * 1024];
};

// Where a part's content goes: a temporary file or a growing memory buffer.
struct content_sink {
    int fd = -1;
    char* memory = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool put(const char* bytes, size_t count) {
        if (count == 0) return true;
        if (fd >= 0) {
            // In file mode, length counts every byte handed in, and memory stays null.
            length += count;
            while (count > 0) {
                ssize_t written = ::write(fd, bytes, count);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) return false;
                bytes += written;
                count -= static_cast<size_t>(written);
            }
            return true;
        }
        // Memory starts at 256 bytes, doubles as needed and keeps one spare byte for a terminator.
        // Putting 300 bytes into an empty sink allocates 512.
        if (length + count + 1 > capacity) {
            size_t grown = capacity ? capacity : 256;
            while (grown < length + count + 1) grown *= 2;
            char* bigger = static_cast<char*>(std::realloc(memory, grown));
            if (!bigger) return false;
            memory = bigger;
            capacity = grown;
        }
        std::memcpy(memory + length, bytes, count);
        length += count;
        memory[length] = '\0';
        return true;
    }
};

// Copies content up to the delimiter and consumes the delimiter. False when the body ends first
// or the sink fails.
bool copy_until_delimiter(body_reader& reader, const std::string& delimiter, content_sink* sink) {
    const size_t length = delimiter.size();
    for (;;) {
        size_t available = reader.available();
        // No search is made while fewer bytes than the delimiter are buffered; the loop reads more
        // first.
        if (available >= length) {
            const void* hit = memmem(reader.data(), available, delimiter.data(), length);
            if (hit) {
                size_t before = static_cast<const char*>(hit) - reader.data();
                if (sink && !sink->put(reader.data(), before)) return false;
                reader.skip(before + length);
                return true;
            }
            // Keep the tail that may be the start of a delimiter.
            size_t safe = available - (length - 1);
            // Example: with the 8-byte delimiter "\r\n--abcd" and 100 buffered bytes without a
            // hit, 93 bytes are passed on and 7 are kept for the next search.
            if (sink && !sink->put(reader.data(), safe)) return false;
            reader.skip(safe);
        }
        if (!reader.fill()) return false;
    }
}

// One header line, ended by CR, LF or CR LF. Name without white space; the first ':' after a
// non-empty name starts the value; every further ':' is dropped with the white space after it.
void read_header_line(body_reader& reader, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    bool in_value = false;
    bool skip_space = false;
    for (;;) {
        int c = reader.get();
        // End of input or a bare LF ends the line, just as CR and CR LF do.
        if (c < 0 || c == '\n') return;
        if (c == '\r') {
            int next = reader.get();
            // After a lone CR, the byte that follows is given back, so it starts the next line.
            if (next >= 0 && next != '\n') reader.unget(1);
            return;
        }
        if (!in_value) {
            if (c == ':') {
                // A ':' before any name character is dropped, and so is white space in the name,
                // so " Content-Type :x" gives the name "Content-Type".
                if (!name.empty()) in_value = skip_space = true;
            } else if (!std::isspace(c) && name.size() < kFieldLimit) {
                name.push_back(static_cast<char>(c));
            }
            continue;
        }
        if (c == ':') {
            skip_space = true;
            continue;
        }
        // Only white space right after a ':' is skipped; spaces inside the value are kept.
        if (skip_space && std::isspace(c)) continue;
        skip_space = false;
        if (value.size() < kFieldLimit) value.push_back(static_cast<char>(c));
    }
}

// Splits a header value into its main value and the "name" and "filename" parameters.
void split_header_value(const std::string& value, std::string& main_value, std::string* name,
                        std::string* file_name) {
    const char* p = value.c_str();
    main_value.clear();
    // Example: form-data; name="file"; filename="a.bin" gives the main value "form-data", the name
    // "file" and the file name "a.bin".
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') main_value.push_back(*p++);
        while (*p && *p != ';') ++p;
    } else {
        while (*p && *p != ';') main_value.push_back(*p++);
    }
    while (*p == ';') {
        ++p;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        std::string key;
        while (std::isalnum(static_cast<unsigned char>(*p))) key.push_back(*p++);
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        // A parameter without '=' ends parsing; the parameters before it keep their values.
        if (*p != '=') return;
        ++p;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        std::string text;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') text.push_back(*p++);
            if (*p == '"') ++p;
            while (*p && *p != ';') ++p;
        } else {
            while (*p && *p != ';') text.push_back(*p++);
        }
        if (text.size() > kFieldLimit) text.resize(kFieldLimit);
        // A later parameter with the same key overwrites an earlier one.
        if (name && strcasecmp(key.c_str(), "name") == 0) *name = text;
        if (file_name && strcasecmp(key.c_str(), "filename") == 0) *file_name = text;
    }
}

// After a boundary: CR LF is consumed; a '-' is left for the end check.
void consume_line_end(body_reader& reader) {
    // The '-' check keeps the "--" that closes the body unconsumed, so the caller's loop reads it
    // again and stops.
    int first = reader.get();
    if (first == '-') {
        int second = reader.get();
        reader.unget(second >= 0 ? 2 : 1);
    } else if (first >= 0) {
        // Any other byte is taken as CR, and one more byte is consumed as its LF.
        reader.get();
    }
}

void append_entry(cgi_form_entry* entry) {
    // Appending at the tail keeps the entries in body order, so cgi_find_form_entry returns the
    // first part with a given name.
    cgi_form_entry** tail = &g_request.form_entries;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
}

// Reads one part's headers and content. Returns 1 when an entry was added or the part skipped,
// -1 on failure.
int read_part(body_reader& reader, const std::string& delimiter) {
    std::string header_name, header_value, disposition, part_name, file_name, content_type;
    for (;;) {
        read_header_line(reader, header_name, header_value);
        // An empty line, or a header with an empty name or value, ends the headers.
        if (header_name.empty() || header_value.empty()) break;
        if (strcasecmp(header_name.c_str(), "Content-Disposition") == 0) {
            split_header_value(header_value, disposition, &part_name, &file_name);
        } else if (strcasecmp(header_name.c_str(), "Content-Type") == 0) {
            split_header_value(header_value, content_type, nullptr, nullptr);
        }
    }
    // A part whose disposition is not "form-data" is skipped, and so is a part with no
    // Content-Disposition header.
    if (strcasecmp(disposition.c_str(), "form-data") != 0) {
        // Not a form field: its content is skipped.
        if (!copy_until_delimiter(reader, delimiter, nullptr)) return -1;
        consume_line_end(reader);
        return 1;
    }

    content_sink sink;
    char temp_name[] = "/tmp/cgicXXXXXX";
    // Any non-empty filename parameter sends the content to a temporary file; otherwise it is kept
    // in memory.
    bool to_file = !file_name.empty();
    if (to_file) {
        sink.fd = nvr::mkstemp_dev(temp_name);
        if (sink.fd < 0) return -1;
        // The file is made readable only by its owner. If that fails, the file is closed and
        // removed before returning.
        if (fchmod(sink.fd, 0600) != 0) {
            close(sink.fd);
            nvr::unlink_dev(temp_name);
            return -1;
        }
    }
    bool copied = copy_until_delimiter(reader, delimiter, &sink);
    // The descriptor is closed either way; the entry keeps only the file's name.
    if (to_file) close(sink.fd);
    if (!copied) {
        if (to_file) nvr::unlink_dev(temp_name);
        std::free(sink.memory);
        return -1;
    }

    consume_line_end(reader);

    // For a file part, value stays empty and value_length gives the file's size.
    auto* entry = new cgi_form_entry;
    entry->name = part_name;
    entry->value_length = sink.length;
    entry->file_name = file_name;
    entry->content_type = content_type;
    if (to_file) {
        entry->temp_name = temp_name;
    } else if (sink.memory) {
        entry->value.assign(sink.memory, sink.length);
    }
    std::free(sink.memory);
    append_entry(entry);
    return 1;
}

}  // namespace

cgi_request& cgi_req() {
    return g_request;
}

void cgi_capture_environment() {
    cgi_request& req = g_request;
    req.method = env_text("REQUEST_METHOD");
    req.path = env_text("PATH_INFO");
    req.query = env_text("QUERY_STRING");
    req.cookie = env_text("HTTP_COOKIE");
    req.remote_addr = env_text("REMOTE_ADDR");
    req.host = env_text("HTTP_HOST");
    req.server_software = env_text("SERVER_SOFTWARE");
    req.server_name = env_text("SERVER_NAME");
    req.gateway_interface = env_text("GATEWAY_INTERFACE");
    req.server_protocol = env_text("SERVER_PROTOCOL");
    req.server_port = env_text("SERVER_PORT");
    req.path_translated = env_text("PATH_TRANSLATED");
    req.script_name = env_text("SCRIPT_NAME");
    req.remote_host = env_text("REMOTE_HOST");
    req.auth_type = env_text("AUTH_TYPE");
    req.remote_user = env_text("REMOTE_USER");
    req.remote_ident = env_text("REMOTE_IDENT");
    req.http_accept = env_text("HTTP_ACCEPT");
    req.http_user_agent = env_text("HTTP_USER_AGENT");
    req.http_referer = env_text("HTTP_REFERER");

    std::string type = env_text("CONTENT_TYPE");
    // The type is cut to 1023 characters before its parameters are looked for.
    if (type.size() > kFieldLimit) type.resize(kFieldLimit);
    req.boundary.clear();
    size_t cut = type.find(';');
    if (cut != std::string::npos) {
        std::string rest = type.substr(cut);
        type.resize(cut);
        size_t pos = 0;
        // Example: "multipart/form-data; charset=x; boundary=abc" leaves the type
        // "multipart/form-data" and the boundary "abc". The boundary runs to the next white space,
        // so a quoted boundary keeps its quotes.
        while (pos < rest.size() && rest[pos] == ';') {
            ++pos;
            while (pos < rest.size() && std::isspace(static_cast<unsigned char>(rest[pos]))) ++pos;
            if (starts_with_nocase(rest.c_str() + pos, "boundary=")) {
                size_t start = pos + std::strlen("boundary=");
                size_t end = start;
                while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
                    ++end;
                req.boundary = rest.substr(start, end - start);
                break;
            }
            pos = rest.find(';', pos);
            if (pos == std::string::npos) break;
        }
    }
    req.content_type = type;
    // A missing or non-numeric length reads as 0, and a negative one is set to 0.
    req.content_length = std::strtol(env_text("CONTENT_LENGTH").c_str(), nullptr, 10);
    if (req.content_length < 0) req.content_length = 0;
}

int cgi_parse_multipart(int fd) {
    // An empty body adds no entries and counts as success.
    if (g_request.content_length == 0) return 0;
    body_reader reader(fd, g_request.content_length);
    // Everything up to and including the first "--boundary" is preamble.
    if (!copy_until_delimiter(reader, "--" + g_request.boundary, nullptr)) return 0;
    consume_line_end(reader);
    // Later boundaries are matched with their leading CR LF, so that line end is not stored as
    // content.
    const std::string delimiter = "\r\n--" + g_request.boundary;
    for (;;) {
        int first = reader.get();
        int second = first >= 0 ? reader.get() : -1;
        // Two bytes are peeked. A "--" after a boundary ends the body, and running out of input
        // ends it without an error.
        if (second < 0 || (first == '-' && second == '-')) return 0;
        reader.unget(2);
        if (read_part(reader, delimiter) < 0) return -1;
    }
}

void cgi_release_form_entries() {
    cgi_form_entry* entry = g_request.form_entries;
    while (entry) {
        cgi_form_entry* next = entry->next;
        // Only entries with a temporary name have a file to remove; memory values go with the
        // entry.
        if (!entry->temp_name.empty()) nvr::unlink_dev(entry->temp_name.c_str());
        delete entry;
        entry = next;
    }
    // The list head is reset, so a second call does nothing.
    g_request.form_entries = nullptr;
}

const cgi_form_entry* cgi_find_form_entry(const char* name) {
    for (const cgi_form_entry* entry = g_request.form_entries; entry; entry = entry->next) {
        // The std::string comparison against the C text is exact and case-sensitive.
        if (entry->name == name) return entry;
    }
    return nullptr;
}
