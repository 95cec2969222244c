#pragma once
// The program's only network operation: one form-encoded HTTP request, blocking.
// Safe from any number of threads at once (libcurl is initialised once; connections,
// DNS and TLS sessions are shared between calls where libcurl allows).
#include "utils/result.h"

#include <QMap>
#include <QString>

namespace utils {

using StringMap = QMap<QString, QString>;

// The longest answer body read. Answers are a few hundred bytes; a longer (or endless) body
// fails the request once this much has arrived, so memory stays bounded.
constexpr qsizetype kMaxAnswerBytes = 1024 * 1024;

// Sends one request and returns the answer body on status 200.
// timeoutSec <= 0 means 5 s; the limit bounds the whole exchange, redirects included.
// Redirects are followed only to the same scheme, host and port, or from http to https on
// the same host; any other target fails the request before anything is sent there.
// Errors: "clinet do 关闭了 ：" + cause when no answer came, "get content failed status
// code is %d " for any other status, a refused redirect or a body over kMaxAnswerBytes
// (the two texts below), or the client's own text when the request cannot be built. No error text
// holds the address's query (it carries the AppKey and personal data).
// fate (when given) tells whether a failed request may have reached the server: NeverSent
// only when no byte of it was sent (no connection, no name, no TLS session, or a request
// that could not be built); a time-out or reset after sending, or any answer that came
// (an error status, a redirect), is MaybeSent. Answered on success.
// A request goes out once per call (and once per followed redirect): when a kept-alive
// connection closes after the request was sent and before any answer, the call fails as
// MaybeSent with the "clinet do 关闭了 ：" text instead of sending it again on a fresh
// connection, as libcurl would on its own. Connections stay reused.
enum class RequestFate { Answered, NeverSent, MaybeSent };
Result<QString> HttpRequest(const QString& method, const QString& url, const StringMap& params,
                            const StringMap& header, int timeoutSec, const QString& body = QString(),
                            RequestFate* fate = nullptr);

// Initialises the client's libraries (curl, OpenSSL) once; HttpRequest does it too. Code
// that hooks exit() calls it before making its hook: the libraries' own exit handlers then
// run after the hook, not while its threads still send.
void InitHttp();

// The error of a redirect that is not followed; target is "scheme://host:port" only.
QString RedirectRefusedError(const QString& target);
// The error of an answer body longer than kMaxAnswerBytes.
QString OversizeError();

// The form encoding used for query and body: pairs in ascending byte order of the names,
// HTML-form escaping (unreserved kept, space as "+", other bytes "%XX").
QByteArray EncodeForm(const StringMap& params);

// Canonical header name: first letter and each letter after "-" upper case, others lower.
QByteArray CanonicalHeaderName(const QString& name);

// Extra CA bundle (PEM) trusted besides the system store for https, when the file exists.
// Defaults to the IDV_EXTRA_CA_BUNDLE build setting; an empty path trusts the system store
// only. Takes effect for the next request on every thread; intended for tests.
void SetExtraCaBundle(const QString& path);

}  // namespace utils
