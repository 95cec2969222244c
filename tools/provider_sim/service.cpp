/*
 * Turns parsed requests into simulated provider answers and keeps a JSON log of them.
 * Service::handle serves the log and reset paths itself; other requests it logs, delays and passes
 * to answer. There a behaviour named in the parameters comes first, then the count limits and
 * random failures, and last a result decided by a checksum. The log and the random generator have
 * a mutex each and the counters are atomic, so connection threads can call handle concurrently.
 * The parsing, checksum and JSON helpers hold no state.
 */
#include "service.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace providersim {

// The steady clock has an arbitrary starting point, so results are only meaningful compared with
// each other. In return, changes to the system time cannot make them jump.
int64_t NowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// Multiplies the first 17 digits by fixed weights and uses the sum modulo 11 to look up the
// expected last character. Seventeen 1s sum to 100, remainder 1, so the last character must be
// '0'. Region and birth date inside the number are not examined.
bool IdCardValid(const std::string& id)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    if (id.size() != 18)
        return false;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        if (id[size_t(i)] < '0' || id[size_t(i)] > '9')
            return false;
        sum += (id[size_t(i)] - '0') * weights[i];
    }
    char last = id[17];
    // The check character may be typed in either case; the table holds only the capital.
    if (last == 'x')
        last = 'X';
    return last == checks[sum % 11];
}

// Walks from the right and doubles each second digit, subtracting 9 from results above 9; the
// total must be a multiple of 10. For "59": 9, then 5 doubled is 10 and becomes 1, total 10,
// valid.
bool LuhnValid(const std::string& card)
{
    // Without this an empty string would sum to 0 and pass, as would a lone "0".
    if (card.size() < 2)
        return false;
    int sum = 0;
    bool doubleIt = false;
    for (auto it = card.rbegin(); it != card.rend(); ++it) {
        if (*it < '0' || *it > '9')
            return false;
        int d = *it - '0';
        if (doubleIt) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        doubleIt = !doubleIt;
    }
    return sum % 10 == 0;
}

namespace {

// Returns -1 for a character that is not a hex digit, which formDecode uses to recognise a broken
// escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes exactly once, so "%2541" becomes "%41". A malformed or cut-off escape is kept as it
// stands: "a+b%4" becomes "a b%4". The result may hold arbitrary bytes, which JsonString copes
// with later.
std::string formDecode(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The first pair with the name wins. A missing parameter and an empty one both give an empty
// string; use hasParam where the difference matters.
std::string param(const std::vector<std::pair<std::string, std::string>>& params, const std::string& name)
{
    for (const auto& [n, v] : params)
        if (n == name)
            return v;
    return {};
}

bool hasParam(const std::vector<std::pair<std::string, std::string>>& params, const std::string& name)
{
    for (const auto& p : params)
        if (p.first == name)
            return true;
    return false;
}

struct Endpoint {
    const char* path;
    int id;
};
// The ids choose the shape of the result in answer. 0 must stay unused, since it stands for "no
// such path" there.
const Endpoint kEndpoints[] = {
    {"/idcard/query", 641},         {"/telecom/query", 642},          {"/verifybankcard/query", 643},
    {"/bankcard_idcard/query", 644}, {"/bankcard_mobile/query", 645}, {"/verifybankcard3/query", 646},
    {"/verifybankcard4/query", 647},
};

// Starts with a comma, so something must already precede it in the object. Only the value is
// escaped; the name goes in as given and must need no escaping.
std::string field(const char* name, const std::string& value)
{
    return std::string(",\"") + name + "\":" + JsonString(value);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The <= is harmless: at start == size substr gives an empty pair, which is skipped, and start
    // then moves past the end. "a=1&&b" yields ("a","1") and ("b","").
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            // Splitting comes before decoding, so an encoded & or = stays inside its name or
            // value. Only the first = separates: "a=b=c" gives the value "b=c".
            const size_t eq = pair.find('=');
            if (eq == std::string::npos)
                out.emplace_back(formDecode(pair), std::string());
            else
                out.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
            }
            ++i;
            continue;
        }
        // Validate one UTF-8 sequence.
        int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The lead byte gives the length, and the bounds test must come first so that the loop
        // below cannot read past the end of a truncated string.
        bool valid = len > 0 && i + size_t(len) <= s.size();
        for (int k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) == 0x80;
        if (valid) {
            out.append(s, i, size_t(len));
            i += size_t(len);
        } else {
            // Skips just one byte, so a good character after the bad one survives. For the bytes
            // C3 28 the second is no continuation byte: C3 is replaced and 28 is then handled as
            // "(".
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
    return out;
}

// The same seed gives the same sequence of random numbers. The id prefix mixes process id and
// clock, so that two runs are unlikely to hand out equal ids: "SIM", 5 digits and 6 digits make 14
// characters.
Service::Service(const Options& options) : m_opt(options), m_rng(options.seed)
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "SIM%05d%06llu", int(getpid() % 100000),
                  static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()
                                                  % 1000000));
    m_idPrefix = prefix;
    // Idle time counts from construction; left at 0, a server without requests could look long
    // idle at once.
    m_lastActivity = NowSeconds();
}

// The atomic increment gives concurrent callers different numbers. The first id ends in 0000000001
// and, with the 14-character prefix, is 24 characters long.
std::string Service::nextId()
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%010llu", m_idPrefix.c_str(),
                  static_cast<unsigned long long>(++m_ids));
    return buf;
}

double Service::draw()
{
    // Drawing changes the generator's state, so draw and latency must take the same mutex.
    std::lock_guard<std::mutex> guard(m_rngMutex);
    return std::uniform_real_distribution<double>(0.0, 100.0)(m_rng);
}

int Service::latency()
{
    // Without jitter the generator is left untouched. With it, latency and failure draws come from
    // one sequence, so turning jitter on changes which requests fail for a given seed.
    if (m_opt.jitterMs <= 0)
        return m_opt.latencyMs;
    std::lock_guard<std::mutex> guard(m_rngMutex);
    // Both ends are included: latency 100 with jitter 50 gives 100 to 150 ms.
    return m_opt.latencyMs + std::uniform_int_distribution<int>(0, m_opt.jitterMs)(m_rng);
}

Reply Service::handle(const Request& request)
{
    // Set before the path is examined, so reading or resetting the log also counts as activity.
    m_lastActivity = NowSeconds();
    Reply reply;
    if (request.path == "/__log" && request.method == "GET") {
        std::lock_guard<std::mutex> guard(m_logMutex);
        reply.body = "[";
        // The entries are finished JSON objects, so joining them with commas is enough to form the
        // array.
        for (size_t i = 0; i < m_log.size(); ++i) {
            if (i)
                reply.body += ',';
            reply.body += m_log[i];
        }
        reply.body += ']';
        return reply;
    }
    if (request.path == "/__reset" && request.method == "POST") {
        // Clears the log only; the served count, the ids and the random sequence carry on from
        // where they were.
        std::lock_guard<std::mutex> guard(m_logMutex);
        m_log.clear();
        reply.body = "{}";
        return reply;
    }

    // The method is written without field because the first member must not start with a comma.
    std::string entry = "{\"method\":" + JsonString(request.method) + field("scheme", request.tls ? "https" : "http")
                        + field("path", request.path)
                        + field("query", request.query) + field("body", request.body) + ",\"headers\":{";
    // Repeated names are joined with ", " as HTTP allows; JSON keys must stay unique.
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& [name, value] : request.headers) {
        bool found = false;
        for (auto& m : merged)
            if (m.first == name) {
                m.second += ", " + value;
                found = true;
            }
        if (!found)
            merged.emplace_back(name, value);
    }
    for (size_t i = 0; i < merged.size(); ++i)
        entry += (i ? "," : "") + JsonString(merged[i].first) + ":" + JsonString(merged[i].second);
    entry += "}}";
    {
        // The entry is built beforehand, so the lock covers only the append. Logging comes before
        // the delay and the answer, so requests that end up dropped are in the log too.
        std::lock_guard<std::mutex> guard(m_logMutex);
        m_log.push_back(std::move(entry));
    }

    // Sleeps with no mutex held, so other requests proceed meanwhile.
    if (const int ms = latency(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return answer(request, request.path);
}

namespace {

// Every byte as %XX, the way a provider that re-encodes its input would echo it.
std::string percentEncodeAll(const std::string& s)
{
    // Each pass triples the length: "a" becomes "%61", and a second pass over that gives
    // "%25%36%31".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The key as a JSON string literal (quotes included) in one of the forms a provider may
// echo it in: "plain", "split" (a line break in the middle), "percent2" and "percent3"
// (percent-encoded two and three times over), "escape1" (its fifth character as a \u
// escape) and "escapeall" (every character as one). Empty for an unknown form.
std::string echoedKeyLiteral(const std::string& form, const std::string& key)
{
    if (form == "plain")
        return JsonString(key);
    // JsonString writes the inserted line break as \n, so the literal stays valid JSON while the
    // decoded key has a break in it: "abcd" turns into "ab", break, "cd".
    if (form == "split")
        return JsonString(key.substr(0, key.size() / 2) + "\n" + key.substr(key.size() / 2));
    if (form == "percent2")
        return JsonString(percentEncodeAll(percentEncodeAll(key)));
    if (form == "percent3")
        return JsonString(percentEncodeAll(percentEncodeAll(percentEncodeAll(key))));
    auto escaped = [](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        return std::string(buf);
    };
    // A key of four characters or fewer has no fifth one, so this form falls through to the empty
    // result and counts as unknown.
    if (form == "escape1" && key.size() > 4) {
        const std::string literal = JsonString(key);  // the key's characters need no escape of their own
        return literal.substr(0, 5) + escaped(static_cast<unsigned char>(key[4])) + literal.substr(6);
    }
    if (form == "escapeall") {
        std::string out = "\"";
        // Bytes from 0x80 up are copied unchanged, because escaping the bytes of a multi-byte
        // character one by one would decode to different characters.
        for (unsigned char c : key)
            out += c < 0x80 ? escaped(c) : std::string(1, char(c));
        return out + "\"";
    }
    return {};
}

}  // namespace

// Fills reply and returns true for a behaviour it knows. On false, answer ignores the request for
// one and carries on as usual.
bool Service::behaviourReply(const std::string& behaviour, const std::vector<std::pair<std::string, std::string>>& params,
                             int api, Reply* reply)
{
    if (behaviour == "echo-key") {
        const std::string key = param(params, "key");
        const std::string echoed = "key " + key + " / " + percentEncodeAll(key);
        const std::string id = "job-" + key;
        std::string result = api == 646 || api == 647 ? "\"jobid\":" + JsonString(id) + ",\"res\":\"1\""
                                                      : "\"orderid\":" + JsonString(id) + ",\"res\":1";
        result += field("resmsg", echoed) + field("message", echoed);
        reply->body = "{\"error_code\":0,\"reason\":" + JsonString("echo " + echoed) + ",\"result\":{" + result + "}}";
        return true;
    }
    // rfind with position 0 is a prefix test. The prefix has nine characters, so "echo-key-split"
    // leaves the form "split".
    if (behaviour.rfind("echo-key-", 0) == 0) {
        // One form, in every text of the answer: "echo <key>" as reason, the key as message,
        // "job-<key>" as job id.
        const std::string literal = echoedKeyLiteral(behaviour.substr(9), param(params, "key"));
        // An empty key does not end up here with the form "plain", since its literal is still two
        // quotes.
        if (literal.empty())
            return false;
        // The quotes come off so that the already escaped text can sit inside longer strings.
        // Passing it through JsonString again would double its backslashes and destroy the chosen
        // form.
        const std::string inner = literal.substr(1, literal.size() - 2);
        const std::string id = "\"job-" + inner + "\"";
        std::string result = api == 646 || api == 647 ? "\"jobid\":" + id + ",\"res\":\"1\""
                                                      : "\"orderid\":" + id + ",\"res\":1";
        result += ",\"resmsg\":" + literal + ",\"message\":" + literal;
        reply->body = "{\"error_code\":0,\"reason\":\"echo " + inner + "\",\"result\":{" + result + "}}";
        return true;
    }
    if (behaviour == "oversize") {
        reply->body = "{\"error_code\":0,\"reason\":\"" + std::string(2 * 1024 * 1024, 'x') + "\",\"result\":null}";
        return true;
    }
    if (behaviour == "endless") {
        reply->endless = true;
        return true;
    }
    if (behaviour.rfind("redirect-", 0) == 0) {
        const size_t at = behaviour.find('@');
        // Reading starts after the nine characters of the prefix and atoi stops at the "@", so
        // "redirect-307@..." gives 307.
        reply->status = std::atoi(behaviour.c_str() + 9);
        reply->location = at == std::string::npos ? param(params, "sim_location") : behaviour.substr(at + 1);
        reply->contentType = "text/plain";
        reply->body = "moved";
        return true;
    }
    return false;
}

Reply Service::answer(const Request& request, const std::string& path)
{
    Reply reply;
    int api = 0;
    // Only an exact path matches; a trailing slash already leads to the 404.
    for (const auto& e : kEndpoints)
        if (path == e.path)
            api = e.id;
    if (api == 0) {
        reply.status = 404;
        reply.contentType = "text/plain";
        reply.body = "404 page not found";
        return reply;
    }

    // Parameters travel in the query; a body only fills in what the query lacks.
    auto params = ParseForm(request.query);
    for (auto& p : ParseForm(request.body))
        if (!hasParam(params, p.first))
            params.push_back(std::move(p));

    const bool jobStyle = (api == 646 || api == 647);
    std::string behaviour = param(params, "sim");
    // The four characters of the marker are cut off, so a realname of "sim:endless" asks for
    // "endless". A nonempty "sim" parameter takes precedence.
    if (behaviour.empty() && param(params, "realname").rfind("sim:", 0) == 0)
        behaviour = param(params, "realname").substr(4);
    if (!behaviour.empty()) {
        // Special answers return before the counter and the random draw, so they neither use up
        // the limits below nor shift the sequence of failures.
        Reply special;
        if (behaviourReply(behaviour, params, api, &special))
            return special;
    }
    // Taken once into a local so both limits test the same number. With dropAfter = 3 the first
    // three requests pass and the fourth is dropped; 0 drops from the first.
    const long long served = ++m_served;
    // Works on the enclosing reply by reference and returns a copy of it. Only the job-style
    // endpoints get a result object with an id of its own; for the others result is null.
    auto errorAnswer = [&](int code, const char* reason, const char* detail) {
        std::string result = "null";
        if (jobStyle)
            result = "{\"jobid\":" + JsonString(nextId()) + ",\"error_code_detail\":" + JsonString(detail) + "}";
        reply.body = "{\"error_code\":" + std::to_string(code) + ",\"reason\":" + JsonString(reason)
                     + ",\"result\":" + result + "}";
        return reply;
    };
    if (m_opt.dropAfter >= 0 && served > m_opt.dropAfter) {
        reply.drop = true;  // a provider that went away after reading the request
        return reply;
    }
    if (m_opt.error10001After >= 0 && served > m_opt.error10001After)
        return errorAnswer(10001, "错误的请求KEY", "10001");
    if (param(params, "key").empty())
        return errorAnswer(10001, "错误的请求KEY", "10001");

    // One draw decides among all the failures by subtracting their percentages in turn. With
    // failDrop 5 and fail500 10, a draw of 12 goes to 7 and then to -3, so it gives a 500. Each
    // rate thus keeps its own share as long as they total at most 100.
    double r = draw();
    if ((r -= m_opt.failDrop) < 0) {
        reply.drop = true;
        return reply;
    }
    if ((r -= m_opt.fail500) < 0) {
        reply.status = 500;
        reply.contentType = "text/html";
        reply.body = "<html><body><h1>500 Internal Server Error</h1></body></html>";
        return reply;
    }
    if ((r -= m_opt.failNonJson) < 0) {
        reply.contentType = "text/html";
        reply.body = "<html><body>service maintenance</body></html>";
        return reply;
    }
    if ((r -= m_opt.fail10100) < 0)
        return errorAnswer(10100, "查询失败，请稍后再试", "2");

    const std::string realname = param(params, "realname");
    const std::string idcard = param(params, "idcard");
    const std::string mobile = param(params, "mobile");
    const std::string bankcard = param(params, "bankcard");
    // Endpoints 643 and 645 are judged by the card number, the rest by the identity number alone,
    // even where a bank card is sent along. A missing number is empty and fails its check.
    const bool usesIdcard = (api != 643 && api != 645);
    const bool match = usesIdcard ? IdCardValid(idcard) : LuhnValid(bankcard);
    const int res = match ? 1 : 2;

    // The pieces built below start with a comma because the id and "res" are put in front of them
    // afterwards.
    std::string result;
    switch (api) {
    case 641:
        result = field("realname", realname) + field("idcard", idcard);
        break;
    case 642:
        result = field("realname", realname) + field("idcard", idcard) + field("mobile", mobile)
                 + field("resmsg", match ? "三要素身份验证一致" : "三要素身份验证不一致");
        break;
    case 643:
        result = field("realname", realname) + field("bankcard", bankcard);
        break;
    case 644:
        result = field("idcard", idcard) + field("bankcard", bankcard);
        break;
    case 645:
        result = field("mobile", mobile) + field("bankcard", bankcard);
        break;
    // Serves 646 and 647, which differ here only in the mobile field.
    default:
        result = field("realname", realname) + field("idcard", idcard) + field("bankcard", bankcard)
                 + (api == 647 ? field("mobile", mobile) : std::string())
                 + field("message", match ? "验证成功" : "验证信息不匹配");
        break;
    }
    // 646/647 give "res" as text, the others as a number: the app must take either.
    if (jobStyle)
        result = "\"jobid\":" + JsonString(nextId()) + ",\"res\":" + JsonString(std::to_string(res)) + result;
    else
        result = "\"orderid\":" + JsonString(nextId()) + ",\"res\":" + std::to_string(res) + result;
    // A mismatch is still a successful call with error_code 0; only "res" (1 or 2) and, where
    // present, the message text tell the two apart.
    reply.body = "{\"error_code\":0,\"reason\":\"成功\",\"result\":{" + result + "}}";
    return reply;
}

}  // namespace providersim
