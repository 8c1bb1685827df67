#include "testing/LoopbackServer.h"

#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

namespace {

// Each send call is capped at 0x40000000 bytes because its length parameter is an int. Partial
// sends are resumed, and an error or a zero return gives false.
bool SendAll(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        int sent = send(s, data, chunk, 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Only ASCII letters are lowered, which is enough to find header names without regard to case.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Reads one request: head up to the blank line, then Content-Length bytes of body.
bool ReadRequest(SOCKET s, RecordedRequest* out) {
    std::string data;
    char buffer[4096];
    size_t headEnd;
    // Keeps receiving until the blank line that ends the head; bytes past it stay in `data` and
    // become the start of the body.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        int got = recv(s, buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        data.append(buffer, got);
    }
    std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    // The target runs between the first and the last space. For "GET /a?b=1 HTTP/1.1" the method
    // is "GET" and the target is "/a?b=1".
    size_t sp2 = requestLine.rfind(' ');
    // The line needs at least two separate spaces; a line with a single space has sp1 == sp2 and
    // is rejected.
    if (sp1 == std::string::npos || sp2 <= sp1) return false;
    out->method = requestLine.substr(0, sp1);
    out->target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    out->headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);
    size_t length = 0;
    std::string lower = Lower(out->headers);
    size_t at = lower.find("content-length:");
    // 15 is the length of "content-length:". strtoul skips the blanks after the colon. With no
    // such header, length stays 0 and the body is just whatever arrived with the head.
    if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    out->body = data.substr(headEnd + 4);
    while (out->body.size() < length) {
        int got = recv(s, buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        out->body.append(buffer, got);
    }
    return true;
}

// Builds chunks of at most 4096 bytes, each with a hex size line, and ends with the zero chunk. A
// 5000-byte body gives "1000" and 4096 bytes, then "388" and 904 bytes, then "0".
std::string Chunked(const std::string& body) {
    char size[32];
    std::string out;
    const size_t piece = 4096;
    for (size_t at = 0; at < body.size(); at += piece) {
        std::string part = body.substr(at, piece);
        wsprintfA(size, "%X\r\n", static_cast<unsigned>(part.size()));
        out += size + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    // A manual-reset event stays signalled, so every later wait in Serve and Answer sees the stop.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reads back the one it assigned.
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 16);
    int size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread starts last, so Serve only sees a listener and a port that are already set up.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The event is set first so that any wait in Answer returns at once.
    SetEvent(stop_);
    // A client that stopped reading leaves the server blocked in send: cut the connection.
    SOCKET current = current_.load();
    if (current != INVALID_SOCKET) shutdown(current, SD_BOTH);
    // Serve still uses the listener, so the join must come before closesocket.
    thread_.join();
    closesocket(listener_);
    CloseHandle(stop_);
    WSACleanup();
}

std::wstring LoopbackServer::Url(const std::wstring& path) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + path;
}

// Returns a copy taken under the lock, because the server thread appends while tests read.
std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackServer::Serve() {
    while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        // Each select waits at most 50 ms, which bounds how long a stop goes unnoticed while no
        // client connects.
        timeval wait = {0, 50000};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        // The 10-second send timeout bounds how long a client that never reads can hold the
        // thread.
        DWORD sendTimeoutMs = 10000;
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeoutMs),
                   sizeof(sendTimeoutMs));
        // Publishes the socket so the destructor can shut it down while Answer is blocked.
        current_ = client;
        // The check after publishing covers a destructor that read `current_` before this socket
        // was stored: such a connection is closed without being answered.
        if (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) Answer(client);
        current_ = INVALID_SOCKET;
        // SD_SEND lets the client see the end of the data before the socket is closed.
        shutdown(client, SD_SEND);
        closesocket(client);
    }
}

void LoopbackServer::Answer(SOCKET client) {
    RecordedRequest request;
    // A request that is malformed or cut off is neither recorded nor answered.
    if (!ReadRequest(client, &request)) return;
    int index;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index is the count before the push, so it is 0-based in arrival order, matching the
        // Handler contract.
        index = static_cast<int>(requests_.size());
        requests_.push_back(request);
    }
    // The handler runs outside the lock, so it may call Requests() without deadlocking.
    Reply reply = handler_(request, index);
    // A head delay ends early when the server stops, and then nothing is sent.
    if (reply.headDelayMs && WaitForSingleObject(stop_, reply.headDelayMs) == WAIT_OBJECT_0) return;
    // Every reply says Connection: close, because each connection carries exactly one request.
    std::string head = "HTTP/1.1 " + reply.status + "\r\nConnection: close\r\n";
    if (reply.withLength) {
        head += "Content-Length: " +
                (reply.lengthOverride.empty() ? std::to_string(reply.body.size()) : reply.lengthOverride) +
                "\r\n";
    } else {
        head += "Transfer-Encoding: chunked\r\n";
    }
    // Extra headers go in before the blank line that ends the head.
    head += reply.extraHeaders + "\r\n";
    std::string body = reply.withLength ? reply.body : Chunked(reply.body);
    // Truncation applies after chunk coding, so it can cut a chunk or its size line in the middle.
    if (reply.sendBodyBytes < body.size()) body.resize(reply.sendBodyBytes);
    if (reply.dripHead) {
        for (char c : head)
            if (WaitForSingleObject(stop_, reply.dripMs) == WAIT_OBJECT_0 || !SendAll(client, &c, 1)) return;
    } else if (!SendAll(client, head.data(), head.size())) {
        return;
    }
    if (reply.dripBytes != 0) {
        // Pieces of `dripBytes`, with the last one shorter. A 10-byte body with dripBytes 4 goes
        // out as 4, 4 and 2 bytes, each after a `dripMs` wait.
        for (size_t at = 0; at < body.size(); at += reply.dripBytes) {
            if (WaitForSingleObject(stop_, reply.dripMs) == WAIT_OBJECT_0) return;
            const size_t piece = body.size() - at < reply.dripBytes ? body.size() - at : reply.dripBytes;
            if (!SendAll(client, body.data() + at, piece)) return;
        }
        // Dripping replaces the pause logic: with dripBytes set, pauseAt, atPause and delayMs are
        // not used.
        return;
    }
    // pauseAt is clamped to the body size. With its npos default, the whole body is sent and
    // atPause then runs after the last byte.
    size_t pause = reply.pauseAt < body.size() ? reply.pauseAt : body.size();
    if (!SendAll(client, body.data(), pause)) return;
    if (reply.atPause) reply.atPause();
    // A stalled server: the rest follows after the delay, or never when the server stops first.
    if (reply.delayMs && WaitForSingleObject(stop_, reply.delayMs) == WAIT_OBJECT_0) return;
    SendAll(client, body.data() + pause, body.size() - pause);
}
