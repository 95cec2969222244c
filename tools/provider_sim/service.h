#pragma once
// The simulated provider: turns one parsed request into one answer, keeps the request log
// and the failure mix. Safe from any number of connection threads at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace providersim {

struct Request {
    bool tls = false;  // came in on the https port
    std::string method;
    std::string path;
    std::string query;  // raw, without "?"
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names as received
};

struct Reply {
    bool drop = false;     // close the connection without answering
    bool endless = false;  // a chunked 200 answer that never ends (until the client leaves)
    int status = 200;
    std::string contentType = "application/json;charset=utf-8";
    std::string location;  // sent as Location when not empty
    std::string body;
};

struct Options {
    int latencyMs = 0;
    int jitterMs = 0;
    double fail500 = 0;     // percentages
    double failNonJson = 0;
    double failDrop = 0;
    double fail10100 = 0;
    long long error10001After = -1;  // -1: never
    long long dropAfter = -1;        // after this many answers every connection is closed unanswered; -1: never
    uint64_t seed = 1;
};

// Behaviours a request can ask for, for tests: the parameter "sim", or a "realname" that
// starts with "sim:" (so a workbook record can ask too), names one of
//   echo-key       success whose reason, message and job id echo the key, plain and
//                  percent-encoded
//   echo-key-FORM  success whose reason ("echo <key>"), message and job id ("job-<key>")
//                  echo the key in one form: plain, split, percent2, percent3, escape1,
//                  escapeall
//   oversize       a 2 MiB JSON answer with its Content-Length
//   endless        a chunked answer that never ends
//   redirect-NNN   status NNN (301/302/303/307/308) to the address in the parameter
//                  "sim_location", or written after "@" ("sim:redirect-307@http://...")
class Service {
public:
    explicit Service(const Options& options);
    Reply handle(const Request& request);
    // Seconds since the epoch of the last request (monotonic clock), for the idle exit.
    int64_t lastActivity() const { return m_lastActivity.load(); }

private:
    Reply answer(const Request& request, const std::string& path);
    bool behaviourReply(const std::string& behaviour,
                        const std::vector<std::pair<std::string, std::string>>& params, int api, Reply* reply);
    std::string nextId();
    double draw();    // uniform 0..100
    int latency();    // ms to wait before answering

    Options m_opt;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;  // one JSON object per request
    std::mutex m_rngMutex;
    std::mt19937_64 m_rng;
    std::atomic<long long> m_served{0};
    std::atomic<uint64_t> m_ids{0};
    std::string m_idPrefix;
    std::atomic<int64_t> m_lastActivity{0};
};

// GB 11643 check of an 18-character identity-card number.
bool IdCardValid(const std::string& id);
// Luhn check of a bank-card number.
bool LuhnValid(const std::string& card);
// application/x-www-form-urlencoded decoding into name/value pairs.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& text);
// A JSON string literal; invalid UTF-8 becomes U+FFFD so the log always parses.
std::string JsonString(const std::string& s);
int64_t NowSeconds();

}  // namespace providersim
