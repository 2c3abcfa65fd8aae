// The tables of the message object: code and reason of each VEKSysSHStatus index, method names.
#pragma once

#include <veksys/httprequest.h>

namespace vek::http {

// Gives numeric codes and reason phrases for status values, and names for method values, by direct
// array indexing. A status value is a position in the first table, not an HTTP code, so a code
// cannot be passed to the lookup. The tables are compile-time constants, and the strings they
// yield are literals that nobody frees.
struct StatusEntry {
  int code;
  const char* reason;
};

// Rows must keep the order of the status enumeration, which is not numeric: index 14 is 503 and
// index 15 is 203. Swapping two rows compiles but changes the answers.
inline constexpr StatusEntry kStatusTable[VEKSysSHStatusCount] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {203, "Non-Authoritative Information"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {303, "See Other"},
    {305, "Use Proxy"},
    {306, "No Longer Used"},
    {307, "Temporary Redirect"},
    {402, "Payment Required"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {504, "Gateway timeout"},
    {505, "HTTP Version Not Supported"},
    {100, "Continue"},
    {101, "Switching Protocols"},
};

// The method names of a message, "HTTP" for an answer; null for none.
inline constexpr const char* kMethodNames[VEKSysSHMethodEnd] = {nullptr, "GET",    "POST",  "PUT",  "HEAD",   "OPTIONS",
                                                                "HTTP",  "DELETE", "PATCH", "LINK", "CONNECT"};

// Both bounds are tested before the table is indexed, so -1 or VEKSysSHStatusCount gives an empty
// string, not null.
inline const char* ReasonOf(VEKSysSHStatus status) {
  return status >= 0 && status < VEKSysSHStatusCount ? kStatusTable[status].reason : "";
}

}  // namespace vek::http
