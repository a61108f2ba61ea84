// The captured CGI request of this process and its multipart form entries.
#pragma once

#include <cstddef>
#include <string>

struct cgi_form_entry {
    std::string name;          // Content-Disposition name (at most 1023 characters)
    std::string value;         // plain field content; "" for a file part
    size_t value_length = 0;   // content bytes, in memory or in the temporary file
    std::string file_name;     // client file name as sent; "" for a plain field
    std::string content_type;  // the part's Content-Type, "" when absent
    std::string temp_name;     // device path of the temporary file ("/tmp/cgicXXXXXX"), or ""
    cgi_form_entry* next = nullptr;
};

struct cgi_request {
    std::string method;
    std::string path;
    std::string query;
    std::string content_type;  // media type only, cut at the first ';'
    std::string boundary;
    long content_length = 0;
    std::string cookie;
    std::string remote_addr;
    std::string host;
    // Captured for completeness; no handler reads them.
    std::string server_software, server_name, gateway_interface, server_protocol, server_port,
        path_translated, script_name, remote_host, auth_type, remote_user, remote_ident,
        http_accept, http_user_agent, http_referer;
    cgi_form_entry* form_entries = nullptr;
};

// The request of this process (filled by cgi_capture_environment before any handler runs).
cgi_request& cgi_req();

// Fills cgi_req() from the CGI environment: absent variables read as "", content type cut at
// ';' with the boundary parameter taken out, content length by decimal conversion.
void cgi_capture_environment();

// Parses a multipart body of cgi_req() from `fd` into its form entries, never reading more than
// the content length. Returns 0, or -1 when the body ends inside a part or a temporary file or
// memory cannot be had.
int cgi_parse_multipart(int fd);

// Releases the form entries and removes temporary files still under their temporary names.
void cgi_release_form_entries();

// First form entry named exactly `name`, or null.
const cgi_form_entry* cgi_find_form_entry(const char* name);
