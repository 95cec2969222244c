/*
 * Accepts TCP connections on loopback, parses HTTP/1.1 requests from each one in turn and writes
 * back what a Service answers. Listener::bind has to succeed before start, which hands copies of
 * the descriptor and TLS context to a detached accept thread. That thread gives each accepted
 * socket to a detached thread running serve, where a Connection owns the socket and the optional
 * SSL object and buffers bytes that arrive ahead of need. The threads share the Service and the
 * SSL_CTX by pointer, so both must outlive them.
 */
#include "server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace providersim {
namespace {

constexpr size_t kMaxHead = 64 * 1024;
// Compared with the declared Content-Length before the body is awaited: 8388608 passes, 8388609
// gets a 413.
constexpr size_t kMaxBody = 8 * 1024 * 1024;
constexpr int kIdleConnectionSec = 60;

class Connection {
public:
    Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
    // The order matters: SSL_shutdown still writes to the socket, and SSL_free does not close a
    // descriptor set with SSL_set_fd, so the close comes last and happens exactly once.
    ~Connection()
    {
        if (m_ssl) {
            if (!m_dropped)
                SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }
    // Closes without a TLS close_notify or any answer.
    void drop()
    {
        // Makes the destructor skip SSL_shutdown. The descriptor itself stays open until the
        // destructor closes it.
        m_dropped = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    // End of stream, a receive timeout and a real error all come back as -1, so callers treat each
    // of them as the end of the connection.
    long readSome(char* buf, size_t len)
    {
        if (m_ssl) {
            const int n = SSL_read(m_ssl, buf, int(len));
            return n > 0 ? n : -1;
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf, len, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 ? long(n) : -1;
        }
    }
    bool writeAll(const std::string& data)
    {
        // One send may accept only part of the data, so off tracks what has gone out. An empty
        // string succeeds without touching the socket.
        size_t off = 0;
        while (off < data.size()) {
            long n;
            if (m_ssl) {
                n = SSL_write(m_ssl, data.data() + off, int(data.size() - off));
            } else {
                // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which
                // by default ends the whole process instead of failing this one call.
                n = ::send(m_fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
            }
            if (n <= 0)
                return false;
            off += size_t(n);
        }
        return true;
    }
    // Reads until the buffer holds at least `need` bytes.
    bool fill(size_t need)
    {
        char chunk[16384];
        // Bytes that arrived together with the head already count toward need. A read may
        // overshoot; the surplus stays in m_buf for the next request.
        while (m_buf.size() < need) {
            const long n = readSome(chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buf.append(chunk, size_t(n));
        }
        return true;
    }
    // Reads up to and including the blank line that ends a request head.
    bool readHead(std::string* head)
    {
        char chunk[16384];
        for (;;) {
            const size_t end = m_buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                *head = m_buf.substr(0, end + 2);
                // The head keeps the CRLF of its last line, which the parsing in serve relies on,
                // and only the blank line is lost. For "GET / HTTP/1.1", "Host: a" and a blank
                // line, end is 23: the head gets 25 bytes and 27 leave the buffer.
                m_buf.erase(0, end + 4);
                return true;
            }
            // Tested only while the blank line is still missing, so the buffer can pass the limit
            // by at most one 16 KiB read.
            if (m_buf.size() > kMaxHead)
                return false;
            const long n = readSome(chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buf.append(chunk, size_t(n));
        }
    }
    // Call only after fill(n) has returned true; with fewer bytes buffered the result would simply
    // be shorter.
    std::string take(size_t n)
    {
        std::string out = m_buf.substr(0, n);
        m_buf.erase(0, n);
        return out;
    }

private:
    int m_fd;
    SSL* m_ssl;
    bool m_dropped = false;
    std::string m_buf;
};

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    // Other codes can get here through a requested redirect status; they keep their number and
    // only the phrase is generic.
    default: return "Unknown";
    }
}

std::string response(int status, const std::string& type, const std::string& body, bool keepAlive,
                     const std::string& location = std::string())
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    if (!location.empty())
        out += "Location: " + location + "\r\n";
    // Counts bytes, not characters, and tells a keep-alive client where this answer ends and the
    // next begins.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
}

// Runs one connection from handshake to close and takes over fd. Each pass of the loop handles one
// request; any return ends the connection.
void serve(int fd, SSL_CTX* tls, Service* service)
{
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        // No Connection owns fd yet, so this is the one exit that must close it by hand.
        if (!ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
    }
    Connection conn(fd, ssl);
    // The handshake runs here rather than in the accept thread, so a slow client holds up only
    // itself.
    if (ssl && SSL_accept(ssl) <= 0) {
        ERR_clear_error();
        return;
    }
    for (;;) {
        std::string head;
        if (!conn.readHead(&head))
            return;
        Request req;
        req.tls = ssl != nullptr;
        std::string version;
        size_t lineEnd = head.find("\r\n");
        {
            const std::string line = head.substr(0, lineEnd);
            // The first and last space bound the target. In "GET /a?x=1 HTTP/1.1" they sit at 3
            // and 10, giving target "/a?x=1", path "/a" and query "x=1". A line with no space or
            // just one is answered with 400.
            const size_t sp1 = line.find(' ');
            const size_t sp2 = line.rfind(' ');
            if (sp1 == std::string::npos || sp2 == sp1) {
                conn.writeAll(response(400, "text/plain", "bad request line", false));
                return;
            }
            req.method = line.substr(0, sp1);
            const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            version = line.substr(sp2 + 1);
            const size_t q = target.find('?');
            req.path = target.substr(0, q);
            if (q != std::string::npos)
                req.query = target.substr(q + 1);
        }
        long long contentLength = 0;
        bool chunked = false;
        // HTTP/1.1 stays open unless the client says close; other versions close unless it says
        // keep-alive. A different Connection value leaves this default alone.
        bool keepAlive = (version == "HTTP/1.1");
        bool expectContinue = false;
        size_t pos = lineEnd + 2;
        // Each header line ends in CRLF because readHead kept the last one, so find succeeds and
        // pos finishes exactly at head.size().
        while (pos < head.size()) {
            const size_t end = head.find("\r\n", pos);
            const std::string line = head.substr(pos, end - pos);
            pos = end + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = line.substr(0, colon);
            const std::string value = trim(line.substr(colon + 1));
            // Stored with the spelling the client used; the lowercase copy below serves only the
            // comparisons.
            req.headers.emplace_back(name, value);
            const std::string lname = lower(name);
            if (lname == "content-length")
                contentLength = std::atoll(value.c_str());
            else if (lname == "transfer-encoding" && lower(value).find("chunked") != std::string::npos)
                chunked = true;
            else if (lname == "connection")
                keepAlive = lower(value) == "close" ? false : (lower(value) == "keep-alive" ? true : keepAlive);
            else if (lname == "expect" && lower(value) == "100-continue")
                expectContinue = true;
        }
        // Closing is required: the chunks remain unread, and on an open connection they would be
        // parsed as the next request head.
        if (chunked) {
            conn.writeAll(response(411, "text/plain", "chunked bodies are not supported", false));
            return;
        }
        if (contentLength < 0 || size_t(contentLength) > kMaxBody) {
            conn.writeAll(response(413, "text/plain", "body too large", false));
            return;
        }
        if (contentLength > 0) {
            // Such a client may hold its body back until it sees this interim answer, and fill
            // would then wait until the receive timeout.
            if (expectContinue && !conn.writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
                return;
            if (!conn.fill(size_t(contentLength)))
                return;
            req.body = conn.take(size_t(contentLength));
        }

        // Runs on this connection's thread, so the delay simulated inside handle does not hold up
        // other clients.
        const Reply reply = service->handle(req);
        if (reply.drop) {
            conn.drop();
            return;
        }
        if (reply.endless) {
            // Chunks of JSON-looking text until the client hangs up (or 1 GiB, so a client
            // that reads forever cannot keep this thread forever either).
            if (!conn.writeAll("HTTP/1.1 200 OK\r\nContent-Type: " + reply.contentType
                               + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                               + "10\r\n{\"error_code\":0,\r\n"))
                return;
            // Chunk sizes are hexadecimal: "10" above covers the 16 bytes of the opening text, and
            // "10000" means 65536 spaces. 16384 such chunks make 1 GiB. No zero-length chunk
            // follows, so the client never sees a complete body.
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            for (int i = 0; i < 16384 && conn.writeAll(chunk); ++i) {
            }
            return;
        }
        // If the connection stays open, the next pass may find a following request already in the
        // buffer.
        if (!conn.writeAll(response(reply.status, reply.contentType, reply.body, keepAlive, reply.location))
            || !keepAlive)
            return;
    }
}

}  // namespace

// The caller owns the returned context. The && chain stops at the first failing step, and error
// must not be null because it is written without a check.
SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string* error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) == 1
        && SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1
        && SSL_CTX_check_private_key(ctx) == 1)
        return ctx;
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    *error = std::string("TLS setup failed: ") + buf;
    // Also reached when SSL_CTX_new itself failed; freeing a null context does nothing.
    SSL_CTX_free(ctx);
    return nullptr;
}

bool Listener::bind(int port, SSL_CTX* tls, std::string* error)
{
    m_tls = tls;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a restarted server take the same port while old connections still linger in TIME_WAIT.
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never a real interface
    addr.sin_port = htons(uint16_t(port));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 256) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the kernel picks one, so the real number has to be read back before port() can
    // report it.
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return true;
}

void Listener::start(Service* service)
{
    // Captures copies instead of this, so the accept thread does not touch the Listener after
    // start returns.
    std::thread([fd = m_fd, tls = m_tls, service] {
        for (;;) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // These conditions concern one call or a passing shortage of descriptors, so
                // accepting goes on; another errno ends the thread.
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                    continue;
                return;
            }
            const int one = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Limits each wait for data, the TLS handshake included. When it expires the read
            // fails and serve closes the connection.
            timeval tv{kIdleConnectionSec, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::thread(serve, client, tls, service).detach();
        }
    }).detach();
}

}  // namespace providersim
