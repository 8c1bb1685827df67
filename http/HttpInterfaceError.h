#pragma once
#include <cstdint>

// Codes of the HTTP client's sticky last error. The numbers are the interface: callers log them
// and compare them. 7 is not produced by this client.
enum class HttpInterfaceError : std::uint32_t {
    Ok = 0,                // nothing has failed
    BadUrl = 1,            // the URL could not be split into scheme, host, port and path
    RequestFailed = 2,     // session or request could not be opened, or no response arrived
    ConnectFailed = 3,     // no connection handle for the host and port
    SendFailed = 4,        // sending the request failed
    QueryFailed = 5,       // no readable Content-Length, or no first answer about body data
    NotFound = 6,          // the status line holds "404"
    CreateFileFailed = 8,  // the target file could not be created
    ReadFailed = 9,        // reading the body into memory failed or did not match its length
};
