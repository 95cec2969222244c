#include "utils/httprequest.h"

#include "utils/buildconfig.h"
#include "utils/perthread.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#endif

namespace utils {
namespace {

constexpr int kDefaultTimeoutSec = 5;
constexpr int kMaxRedirects = 10;
const char kNoAnswerPrefix[] = "clinet do 关闭了 ：";

void ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions shared by the per-thread handles. Each data kind has its own
// lock so that a resolve never waits for a TLS session lookup.
struct Share {
    CURLSH* handle = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    Share()
    {
        handle = curl_share_init();
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<Share*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<Share*>(self)->locks[data].unlock();
    }
};

// libcurl loads its CA file (or blob) again for every new TLS connection (its store cache is
// off while a CA folder is set, as Debian's build sets one), and servers close kept-alive
// connections every few requests: loading the bundle was about half of the runner's CPU.
// With an OpenSSL backend the bundle is parsed once into a store every connection shares.
bool curlUsesOpenSsl()
{
    static const bool openssl = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        return v && v->ssl_version && qstrncmp(v->ssl_version, "OpenSSL/", 8) == 0;
    }();
    return openssl;
}

X509_STORE* parseStore(const QByteArray& pem)
{
    X509_STORE* store = X509_STORE_new();
    BIO* bio = store ? BIO_new_mem_buf(pem.constData(), int(pem.size())) : nullptr;
    int added = 0;
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!cert)
            break;
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    if (added == 0) {
        // Nothing usable: libcurl gets the blob and reports what is wrong with it.
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

CURLcode useSharedStore(CURL*, void* sslCtx, void* store)
{
    // The context takes its own reference; the config may go while the connection lives.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// What the TLS side trusts right now. A new generation gets a fresh share and fresh
// handles, so that no connection or TLS session verified under the old trust is reused.
struct TlsConfig {
    quint64 generation = 0;
    QByteArray caBlob;  // system bundle + extra CA; empty = libcurl's own defaults
    Share* share = nullptr;
    X509_STORE* store = nullptr;  // the bundle parsed once, when libcurl speaks OpenSSL (not Schannel)
    ~TlsConfig() { X509_STORE_free(store); }
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

#ifdef Q_OS_WIN
// Windows keeps its trusted roots in the system store, not in a file: they are written
// out as PEM, so that OpenSSL trusts the same CAs as the rest of the system.
QByteArray windowsRootStore()
{
    QByteArray pem;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return pem;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
        if (!(c->dwCertEncodingType & X509_ASN_ENCODING))
            continue;
        const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded)).toBase64();
        pem += "-----BEGIN CERTIFICATE-----\n";
        for (int i = 0; i < b64.size(); i += 64)
            pem += b64.mid(i, 64) + '\n';
        pem += "-----END CERTIFICATE-----\n";
    }
    CertCloseStore(store, 0);
    return pem;
}
#endif

// The system bundle as PEM text, read once. libcurl's CURLOPT_CAINFO_BLOB replaces its
// default bundle, so the extra CA is appended to a copy of that bundle instead.
const QByteArray& systemBundle()
{
    // Never destroyed: worker threads may still use it while exit() runs the static destructors.
    static const auto* bundle = new QByteArray([] {
#ifdef Q_OS_WIN
        return windowsRootStore();
#endif
        QStringList candidates;
        if (CURL* h = curl_easy_init()) {
            char* path = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path)
                candidates << QString::fromLocal8Bit(path);
            curl_easy_cleanup(h);
        }
        candidates << QStringLiteral("/etc/ssl/certs/ca-certificates.crt")
                   << QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt")
                   << QStringLiteral("/etc/ssl/cert.pem");
        for (const QString& c : std::as_const(candidates)) {
            QByteArray pem = readFile(c);
            if (!pem.isEmpty())
                return pem;
        }
        return QByteArray();
    }());
    return *bundle;
}

struct TlsState {
    std::mutex mutex;
    QString extraPath = QString::fromUtf8(IDV_EXTRA_CA_BUNDLE);
    // File stamp of the extra bundle the current config was built from.
    bool builtExists = false;
    qint64 builtMtime = -1;
    qint64 builtSize = -1;
    QString builtPath;
    quint64 generation = 0;
    std::shared_ptr<const TlsConfig> config;
};

TlsState& tlsState()
{
    static TlsState* state = new TlsState;  // never destroyed: worker threads may outlive main
    return *state;
}

// The current trust config; rebuilt when the extra bundle appears, changes or goes away
// (the simulator may write its CA after the program has started).
std::shared_ptr<const TlsConfig> currentTlsConfig()
{
    TlsState& s = tlsState();
    std::lock_guard<std::mutex> guard(s.mutex);
    bool exists = false;
    qint64 mtime = -1;
    qint64 size = -1;
    if (!s.extraPath.isEmpty()) {
        const QFileInfo fi(s.extraPath);
        exists = fi.isFile();
        if (exists) {
            mtime = fi.lastModified().toMSecsSinceEpoch();
            size = fi.size();
        }
    }
    if (s.config && s.builtPath == s.extraPath && s.builtExists == exists && s.builtMtime == mtime
        && s.builtSize == size)
        return s.config;

    auto cfg = std::make_shared<TlsConfig>();
    cfg->generation = ++s.generation;
    cfg->share = new Share;  // never freed: handles on other threads may still point at the old one
    if (exists) {
        const QByteArray extra = readFile(s.extraPath);
        if (!extra.isEmpty())
            cfg->caBlob = systemBundle() + '\n' + extra + '\n';
    }
    if (curlUsesOpenSsl())
        cfg->store = parseStore(cfg->caBlob.isEmpty() ? systemBundle() : cfg->caBlob);
    s.builtPath = s.extraPath;
    s.builtExists = exists;
    s.builtMtime = mtime;
    s.builtSize = size;
    s.config = cfg;
    return cfg;
}

// One easy handle per thread, reset per call: libcurl keeps its live connections across
// curl_easy_reset, which gives keep-alive reuse without sharing a handle between threads.
struct ThreadHandle {
    CURL* handle = nullptr;
    quint64 generation = 0;
    ~ThreadHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

CURL* threadHandle(const TlsConfig& cfg)
{
    ThreadHandle& t = utils::PerThread<ThreadHandle>();
    if (t.handle && t.generation != cfg.generation) {
        curl_easy_cleanup(t.handle);
        t.handle = nullptr;
    }
    if (!t.handle) {
        t.handle = curl_easy_init();
        t.generation = cfg.generation;
    } else {
        curl_easy_reset(t.handle);
    }
    return t.handle;
}

struct Exchange {
    CURL* handle = nullptr;
    QByteArray body;
    long refusedStatus = 0;   // a non-200 status whose body we declined to read
    bool final200 = false;    // the headers of a 200 answer have arrived
    bool oversize = false;    // the 200 answer's body is longer than kMaxAnswerBytes
    long redirectStatus = 0;  // a redirect answer, not followed by libcurl
    QByteArray location;      // its Location, as sent
    QByteArray pendingLocation;  // Location of the answer whose headers are being read
    int sendings = 0;            // times libcurl was about to send the request
    bool responseSeen = false;   // a line of an answer arrived since the last of them
    bool resendRefused = false;  // libcurl wanted to send it again with no answer in between
};

size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    long code = 0;
    curl_easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
        // Not reading the body of a failed answer; returning short aborts the transfer.
        x->refusedStatus = code;
        return 0;
    }
    const qsizetype n = qsizetype(size * count);
    if (x->body.size() + n > kMaxAnswerBytes) {
        // Stop at the cap: a long or endless body must not grow without bound.
        x->oversize = true;
        return 0;
    }
    x->body.append(data, n);
    return size * count;
}

bool isRedirectStatus(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* x = static_cast<Exchange*>(user);
    x->responseSeen = true;
    const size_t n = size * count;
    const QByteArrayView line(data, qsizetype(n));
    if (line.startsWith("HTTP/")) {
        x->pendingLocation.clear();
    } else if (line.size() > 9 && QByteArrayView(line.first(9)).compare("location:", Qt::CaseInsensitive) == 0) {
        x->pendingLocation = line.sliced(9).toByteArray().trimmed();
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &code);
        x->final200 = (code == 200);
        if (code == 200) {
            curl_off_t announced = -1;
            if (curl_easy_getinfo(x->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK
                && announced > curl_off_t(kMaxAnswerBytes)) {
                x->oversize = true;  // announced too long: not one byte of it is read
                return 0;
            }
        } else if (isRedirectStatus(code) && !x->pendingLocation.isEmpty()) {
            // Redirects are followed by HttpRequest itself, after it has checked the target;
            // the redirect's own body is never read.
            x->redirectStatus = code;
            x->location = x->pendingLocation;
            return 0;
        } else if (code >= 200) {
            // A failed answer: stop before its body, which may be large or never end.
            x->refusedStatus = code;
            return 0;
        }
    }
    return n;
}

// Called each time libcurl is about to send the request on a connection. When a reused
// connection closes before any answer, libcurl sends the same request again on a fresh one
// ("Connection died, retrying a fresh connect"), and has no option to stop that. The provider
// may have taken (and charged) the first copy, so a second sending with no answer in between
// fails the transfer instead; the caller reports the request as maybe sent.
int onPrereq(void* user, char*, char*, int, int)
{
    auto* x = static_cast<Exchange*>(user);
    if (x->sendings++ > 0 && !x->responseSeen) {
        x->resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    x->responseSeen = false;
    return CURL_PREREQFUNC_OK;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray& s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

QByteArray formEscape(const QByteArray& raw)
{
    // Qt keeps exactly the unreserved set (letters, digits, "-", ".", "_", "~") and writes
    // upper-case hex; the blank is excluded here only to become "+" afterwards.
    QByteArray out = raw.toPercentEncoding(QByteArrayLiteral(" "));
    out.replace(' ', '+');
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

QByteArray urlQuery(CURLU* u)
{
    char* out = nullptr;
    if (curl_url_get(u, CURLUPART_QUERY, &out, 0) != CURLUE_OK || !out)
        return {};
    QByteArray s(out);
    curl_free(out);
    return s;
}

// Removes every trace of the query (AppKey, personal data) from a libcurl message.
QString scrub(QByteArray text, const std::vector<std::pair<QByteArray, QByteArray>>& urlForms,
              const std::vector<QByteArray>& queries)
{
    for (const auto& [withQuery, bare] : urlForms)
        if (!withQuery.isEmpty())
            text.replace(withQuery, bare);
    for (const QByteArray& q : queries)
        if (!q.isEmpty())
            text.replace(q, QByteArrayLiteral("..."));
    return QString::fromUtf8(text).trimmed();
}

QByteArray noProxyList()
{
    // Loopback never goes through a proxy; the operator's no_proxy list still applies.
    QByteArray list = QByteArrayLiteral("localhost,127.0.0.1,::1");
    for (const char* var : {"no_proxy", "NO_PROXY"}) {
        const QByteArray env = qgetenv(var);
        if (!env.isEmpty()) {
            list += ',' + env;
            break;
        }
    }
    return list;
}

QString statusError(long code)
{
    return QStringLiteral("get content failed status code is %1 ").arg(code);
}

// Where an address points: scheme, host and port (the scheme's default port when none is
// written). Empty scheme when the address does not parse.
struct Origin {
    QByteArray scheme;
    QByteArray host;
    QByteArray port;
    bool operator==(const Origin&) const = default;
    QString text() const { return QString::fromUtf8(scheme + "://" + host + ':' + port); }
};

QByteArray urlPart(CURLU* u, CURLUPart part, unsigned flags = 0)
{
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out)
        return {};
    QByteArray s(out);
    curl_free(out);
    return s;
}

Origin originOf(CURLU* u)
{
    return {urlPart(u, CURLUPART_SCHEME).toLower(), urlPart(u, CURLUPART_HOST).toLower(),
            urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// A redirect may stay where it is or move from http to https on the same host; anywhere
// else the parameters (AppKey, personal data) would go to a host they were not built for,
// or leave TLS.
bool redirectAllowed(const Origin& from, const Origin& to)
{
    if (to.scheme.isEmpty() || to.host.isEmpty())
        return false;
    if (from == to)
        return true;
    return from.scheme == "http" && to.scheme == "https" && from.host == to.host;
}


}  // namespace

QByteArray EncodeForm(const StringMap& params)
{
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    pairs.reserve(size_t(params.size()));
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        pairs.emplace_back(it.key().toUtf8(), it.value().toUtf8());
    // QMap orders by UTF-16 units; the wire order is by UTF-8 bytes.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += formEscape(name) + '=' + formEscape(value);
    }
    return out;
}

QByteArray CanonicalHeaderName(const QString& name)
{
    QByteArray b = name.toUtf8();
    bool upper = true;
    for (char& c : b) {
        if (c >= 'a' && c <= 'z' && upper)
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && !upper)
            c = char(c - 'A' + 'a');
        upper = (c == '-');
    }
    return b;
}

QString RedirectRefusedError(const QString& target)
{
    return QStringLiteral("拒绝重定向：应答要求转到其他地址 %1，请求未发往该地址").arg(target);
}

QString OversizeError()
{
    return QStringLiteral("应答内容超过 %1 字节上限，已停止读取").arg(kMaxAnswerBytes);
}

void SetExtraCaBundle(const QString& path)
{
    TlsState& s = tlsState();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.extraPath = path;
}

namespace {

// The request as its first hop sends it.
struct Outgoing {
    QByteArray method;
    QByteArray payload;        // the body, and for GET the query
    QByteArray originalUrl;    // as the caller gave it
    QByteArray originalQuery;  // its query as parsed (scrubbed from error texts)
    QByteArray url;            // the first hop's address
    QByteArray bareUrl;        // the address without query or fragment
    SlistPtr headers;
};

// The header lines in canonical form into list; a later entry of the same name wins.
// Fails on a name or value that would change the request's shape.
Result<void> headerLines(const StringMap& header, bool withPayload, SlistPtr& list)
{
    QMap<QByteArray, QByteArray> canonical;
    for (auto it = header.cbegin(); it != header.cend(); ++it) {
        const QByteArray name = CanonicalHeaderName(it.key());
        const QByteArray value = it.value().toUtf8();
        if (!isToken(name))
            return {QStringLiteral("invalid header field name \"%1\"").arg(it.key())};
        if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
            return {QStringLiteral("invalid header field value for \"%1\"").arg(QString::fromUtf8(name))};
        canonical.insert(name, value);
    }
    QList<QByteArray> lines;
    for (auto it = canonical.cbegin(); it != canonical.cend(); ++it) {
        // libcurl reads "Name:" as "remove"; "Name;" sends the header with an empty value.
        lines << (it.value().isEmpty() ? it.key() + ';' : it.key() + ": " + it.value());
    }
    // libcurl adds its own Content-Type for a body and Expect for large ones; neither is ours.
    if (!canonical.contains("Content-Type") && withPayload)
        lines << QByteArrayLiteral("Content-Type:");
    if (!canonical.contains("Expect"))
        lines << QByteArrayLiteral("Expect:");
    for (const QByteArray& line : std::as_const(lines)) {
        curl_slist* next = curl_slist_append(list.get(), line.constData());
        if (!next)
            return {QStringLiteral("out of memory")};
        (void)list.release();
        list.reset(next);
    }
    return {};
}

// Checks the caller's method, address and headers and builds the first hop from them.
Result<void> prepare(Outgoing& out, const QString& method, const QString& url, const StringMap& params,
                     const StringMap& header, const QString& body)
{
    out.method = method.toUtf8();
    if (!isToken(out.method))
        return {QStringLiteral("invalid method \"%1\"").arg(method)};
    out.payload = body.isEmpty() ? EncodeForm(params) : body.toUtf8();

    // The address. Its query may carry the AppKey, so parse errors never echo it.
    UrlPtr u(curl_url());
    if (!u)
        return {QStringLiteral("out of memory")};
    out.originalUrl = url.toUtf8();
    if (CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, out.originalUrl.constData(), 0); uc != CURLUE_OK)
        return {QStringLiteral("invalid url: %1").arg(QString::fromUtf8(curl_url_strerror(uc)))};
    out.originalQuery = urlQuery(u.get());
    // The new query is spliced in as text: curl_url_get would rewrite "%E5" as "%e5".
    out.url = out.originalUrl;
    const qsizetype cut = out.url.indexOf('#');
    if (cut >= 0)
        out.url.truncate(cut);  // never sent anyway
    const qsizetype queryStart = out.url.indexOf('?');
    out.bareUrl = queryStart >= 0 ? out.url.left(queryStart) : out.url;
    if (out.method == "GET")
        out.url = out.payload.isEmpty() ? out.bareUrl : out.bareUrl + '?' + out.payload;
    return headerLines(header, !out.payload.isEmpty(), out.headers);
}

// Sets everything of one hop on h: the address, the time left, TLS, the callbacks into x,
// and the method with or without the payload.
void setHop(CURL* h, const TlsConfig& tls, const Outgoing& out, const QByteArray& url, const QByteArray& method,
            bool sendPayload, long leftMs, char* errbuf, Exchange& x)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_SHARE, tls.share->handle);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, leftMs));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (tls.store) {
        // No file or folder for libcurl to load: the shared store replaces them.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &useSharedStore);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, tls.store);
    } else if (!tls.caBlob.isEmpty()) {
        curl_blob blob{const_cast<char*>(tls.caBlob.constData()), size_t(tls.caBlob.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // libcurl copies these texts.
    curl_easy_setopt(h, CURLOPT_NOPROXY, noProxyList().constData());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "idverify/" IDV_VERSION);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, out.headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    if (curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onPrereq) != CURLE_OK
        || curl_easy_setopt(h, CURLOPT_PREREQDATA, &x) != CURLE_OK) {
        // A libcurl without the hook: no reuse, so no connection that can die under a
        // request and have it sent again.
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }

    if (sendPayload) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(out.payload.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, out.payload.constData());
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    } else if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
    }
}

// The address a redirect from url to location leads to, or the error when it may not be
// followed (another origin, or a downgrade from https).
Result<QByteArray> redirectTarget(const QByteArray& url, const QByteArray& location)
{
    UrlPtr next(curl_url());
    if (!next)
        return {QByteArray(), QStringLiteral("out of memory")};
    // A relative Location is resolved against the address it came from.
    const bool parsed = curl_url_set(next.get(), CURLUPART_URL, url.constData(), 0) == CURLUE_OK
                        && curl_url_set(next.get(), CURLUPART_URL, location.constData(), 0) == CURLUE_OK;
    const Origin from = [&] {
        UrlPtr cur(curl_url());
        curl_url_set(cur.get(), CURLUPART_URL, url.constData(), 0);
        return originOf(cur.get());
    }();
    const Origin to = parsed ? originOf(next.get()) : Origin{};
    if (!parsed || !redirectAllowed(from, to))
        return {QByteArray(), RedirectRefusedError(to.host.isEmpty() ? QStringLiteral("(无法解析)") : to.text())};
    return {urlPart(next.get(), CURLUPART_URL), QString()};
}

QByteArray withoutQuery(const QByteArray& url)
{
    const qsizetype q = url.indexOf('?');
    return q < 0 ? url : url.left(q);
}

}  // namespace

Result<QString> HttpRequest(const QString& method, const QString& url, const StringMap& params,
                            const StringMap& header, int timeoutSec, const QString& body, RequestFate* fate)
{
    // Until a byte has been sent, a failure leaves the server untouched.
    RequestFate localFate = RequestFate::NeverSent;
    RequestFate& sent = fate ? *fate : localFate;
    sent = RequestFate::NeverSent;
    ensureGlobalInit();
    const long timeoutMs = long(timeoutSec <= 0 ? kDefaultTimeoutSec : timeoutSec) * 1000;

    Outgoing out;
    if (const Result<void> prepared = prepare(out, method, url, params, header, body); !prepared.ok())
        return {QString(), prepared.error};

    const std::shared_ptr<const TlsConfig> tls = currentTlsConfig();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

    // Redirects are followed here rather than by libcurl, so that each target is checked
    // before anything is sent to it.
    QByteArray hopUrl = out.url;
    QByteArray hopMethod = out.method;
    bool sendPayload = !out.payload.isEmpty();
    for (int hop = 0;; ++hop) {
        CURL* h = threadHandle(*tls);
        if (!h)
            return {QString(), QStringLiteral("out of memory")};

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char errbuf[CURL_ERROR_SIZE] = {};
        Exchange x;
        x.handle = h;
        setHop(h, *tls, out, hopUrl, hopMethod, sendPayload, long(left.count()), errbuf, x);
        const CURLcode rc = left.count() > 0 ? curl_easy_perform(h) : CURLE_OPERATION_TIMEDOUT;

        // Bytes of this hop's request handed to the connection; 0 when it failed before
        // (refused, name unknown, TLS handshake failed).
        long requestBytes = 0;
        if (curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK || requestBytes > 0
            || x.redirectStatus != 0 || x.refusedStatus != 0 || x.final200 || x.oversize || x.resendRefused)
            sent = RequestFate::MaybeSent;

        // Drop pointers into this frame before the handle waits for its next call.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

        if (x.redirectStatus != 0) {
            if (hop >= kMaxRedirects)
                return {QString(), QString::fromUtf8(kNoAnswerPrefix)
                                       + QStringLiteral("Maximum (%1) redirects followed").arg(kMaxRedirects)};
            const Result<QByteArray> next = redirectTarget(hopUrl, x.location);
            if (!next.ok())
                return {QString(), next.error};
            hopUrl = next.value;
            // 307 and 308 repeat the request as it was; the others continue with a plain GET.
            if (x.redirectStatus != 307 && x.redirectStatus != 308) {
                if (hopMethod != "HEAD")
                    hopMethod = QByteArrayLiteral("GET");
                sendPayload = false;
            }
            continue;
        }
        if (x.resendRefused)
            return {QString(), QString::fromUtf8(kNoAnswerPrefix)
                                   + QStringLiteral("connection closed before the answer; the request was not sent again")};
        if (x.oversize)
            return {QString(), OversizeError()};
        if (x.refusedStatus != 0)
            return {QString(), statusError(x.refusedStatus)};
        if (rc == CURLE_OK) {
            long code = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
            if (code != 200)
                return {QString(), statusError(code)};
            sent = RequestFate::Answered;
            return {QString::fromUtf8(x.body), QString()};
        }

        const QByteArray rawCause = errbuf[0] ? QByteArray(errbuf) : QByteArray(curl_easy_strerror(rc));
        const QString cause = scrub(rawCause,
                                    {{out.url, out.bareUrl}, {out.originalUrl, out.bareUrl}, {hopUrl, withoutQuery(hopUrl)}},
                                    {out.payload, out.originalQuery});
        if (rc == CURLE_URL_MALFORMAT)
            return {QString(), cause};
        if (x.final200)  // the answer came, its body did not arrive in full
            return {QString(), cause};
        return {QString(), QString::fromUtf8(kNoAnswerPrefix) + cause};
    }
}

void InitHttp()
{
    ensureGlobalInit();
}

}  // namespace utils
