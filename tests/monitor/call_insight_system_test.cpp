// The call figures, records and traces of a running system, seen from outside: the
// windrelle binary on a software board and a virtual line in a temporary directory,
// driven through `windrelle board`, scraped at /metrics of its console (checked by
// Prometheus's promtool), and its daily call files and `windrelle trace` read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "tests/app/temp_dir.h"
#include "tests/builtins/http_peer.h"
#include "tests/platform/instance_env.h"

// posix_spawn takes the environment explicitly, so the spawned binary gets the test's own
// environment through this.
extern char** environ;

namespace {

// Every poll through WaitFor gives up after this many milliseconds.
constexpr uint32_t kWaitMs = 60000;  // sanitizer builds on a busy machine

// Each test runs one windrelle process in the temporary directory. Its stdout and stderr go to
// out.txt and err.txt, every shell command and its reply is appended to board.txt, and all three
// are printed when the test has failed.
class CallInsightSystem : public TempDirTest {
  protected:
    void TearDown() override {
        // Only a spawned process is stopped: SIGTERM first, then up to 300 polls of 50 ms (15
        // seconds) for it to exit on its own, then SIGKILL and a blocking waitpid to reap it.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 300 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) platform::SleepMs(50);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (HasFailure()) {
            std::printf("stdout:\n%s\nstderr:\n%s\nboard:\n%s\n", ReadAll("out.txt").c_str(),
                        ReadAll("err.txt").c_str(), ReadAll("board.txt").c_str());
        }
        TempDirTest::TearDown();
    }

    // Writes the run configuration the binary reads, then starts the binary with no arguments and
    // with descriptors 1 and 2 redirected to files that are truncated on each start.
    void Start(const std::string& cfg) {
        WriteAll("RoRurRun.cfg", cfg);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char* argv[] = {const_cast<char*>(WINDRELLE_BINARY), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, WINDRELLE_BINARY, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Polls done every 50 ms until it returns true or kWaitMs passes. The unsigned difference
    // keeps the bound right across a tick wrap: a start of 0xFFFFFF00 and a current tick of 0x100
    // give 0x200 ms elapsed.
    bool WaitFor(const std::function<bool()>& done) {
        const uint32_t start = platform::TickCount();
        while (platform::TickCount() - start < kWaitMs) {
            if (done()) return true;
            platform::SleepMs(50);
        }
        return false;
    }
    // True once text appears anywhere in file, which is re-read on every poll.
    bool WaitForText(const std::string& file, const std::string& text) {
        return WaitFor([&] { return ReadAll(file).find(text) != std::string::npos; });
    }

    // Runs a shell command; its exit status, its output in reply_.
    int Shell(const std::string& command) {
        // Output and errors both go to reply.txt, so reply_ holds whatever the command printed; a
        // command ended by a signal returns -1 instead of an exit code.
        const int raw = std::system((command + " >reply.txt 2>&1").c_str());
        reply_ = ReadAll("reply.txt");
        // Appends to the transcript that TearDown prints on failure.
        WriteAll("board.txt", ReadAll("board.txt") + "$ " + command + "\n" + reply_);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    int Board(const std::string& args) {
        // timeout -s KILL 60 bounds each board command at 60 seconds; the binary path is
        // single-quoted for the shell.
        return Shell(std::string("timeout -s KILL 60 '") + WINDRELLE_BINARY + "' board " + args);
    }

    // The console's /metrics (or another path) through curl.
    std::string Get(const std::string& path) {
        // The console address is read once from out.txt and cached. The regex takes the base URL
        // up to and including its first '/', and the token, if there is one, from its ?token=
        // query.
        if (url_.empty()) {
            EXPECT_TRUE(WaitForText("out.txt", "Web console: http://"));
            std::smatch m;
            const std::string out = ReadAll("out.txt");
            if (std::regex_search(out, m, std::regex("Web console: (http://[^ \n/?]+/)(\\?token=([0-9A-Za-z]+))?"))) {
                url_ = m[1];
                token_ = m[3];
            }
        }
        // With a token the request carries it as a bearer header; without one no Authorization
        // header is sent.
        const std::string auth = token_.empty() ? "" : "-H 'Authorization: Bearer " + token_ + "' ";
        Shell("curl -s -f " + auth + "'" + url_ + path.substr(1) + "' -o scrape.txt");
        return ReadAll("scrape.txt");
    }

    // The value of the sample of name whose labels include every one of labels ("k=\"v\"").
    static double Sample(const std::string& text, const std::string& name,
                         const std::vector<std::string>& labels = {}) {
        // Scans each occurrence of name and keeps only those that start a line and are followed by
        // '{' or ' ', so "# HELP" lines and longer names beginning with name are skipped.
        size_t at = 0;
        while ((at = text.find(name, at)) != std::string::npos) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            const bool lineStart = at == 0 || text[at - 1] == '\n';
            at = end;
            // The last line may have no newline, so at is moved to the end to stop the loop after
            // it.
            if (at == std::string::npos) at = text.size();
            if (!lineStart) continue;
            if (line.size() <= name.size() || (line[name.size()] != '{' && line[name.size()] != ' ')) continue;
            bool all = true;
            for (const std::string& label : labels) all = all && line.find(label) != std::string::npos;
            // The value is the text after the last space:
            // windrelle_lines{kind="digital",state="idle"} 30 gives 30. With no matching sample
            // the result is -1, which the >= 0 check below relies on.
            if (all) return std::atof(line.substr(line.rfind(' ') + 1).c_str());
        }
        return -1;
    }

    // Returns the first entry of the current directory whose name begins with kind and '_', or
    // empty if there is none yet.
    std::string TodaysFile(const std::string& kind) {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kind + "_", 0) == 0) return name;
        }
        return std::string();
    }
    // The filed line of kind that holds needle, or empty.
    std::string Filed(const std::string& kind, const std::string& needle) {
        std::string found;
        // Polls until needle is in the file, then returns the whole line around it; a match on the
        // first or last line uses the start or end of the file as its bound.
        WaitFor([&] {
            const std::string text = ReadAll(TodaysFile(kind));
            const size_t at = text.find(needle);
            if (at == std::string::npos) return false;
            const size_t begin = text.rfind('\n', at);
            const size_t first = begin == std::string::npos ? 0 : begin + 1;
            found = text.substr(first, text.find('\n', at) - first);
            return true;
        });
        return found;
    }

    ScopedInstanceSuffix instance_;
    // Stays -1 until Start spawns the binary, so TearDown sends no signal when no binary was
    // started.
    pid_t pid_ = -1;
    std::string reply_;
    // Empty until the first Get finds the console line in out.txt.
    std::string url_;
    std::string token_;
};

// Line 0 (an E1 channel) is an IVR: caller id, a prompt, keys, a database read, a web
// request, two fields of its own, hang-up. Line 30 (virtual) takes a call, plays and
// hangs up, over and over.
const char* const kIvr =
    "SetEndKey(\"#\")\n"
    "n = \"\"\nk = \"\"\nh = -1\nbody = \"\"\nhead = \"\"\n"
    "DbOpen(4, \"Driver=SQLite3;Database=acct.db\", \"\", \"\", \"\", h)\n"
    "DbExec(h, \"create table acct (id integer, balance integer)\")\n"
    "DbExec(h, \"insert into acct values (7, 42)\")\n"
    "Print(\"ready\")\n"
    "while(1)\n{\n"
    "WaitRing(60)\n"
    "GetCallerId(n)\n"
    "GetCalleeId(n)\n"
    "Play(\"hello.voc\")\n"
    "GetKeys(k, 8, 30)\n"
    "DbExec(h, \"select balance from acct where id = 7\")\n"
    "Http(\"GET\", \"http://127.0.0.1:PORT/balance?token=secret\", 0, \"\", body, head)\n"
    "SetCallField(\"account\", \"7\")\n"
    "SetCallField(\"menu\", \"balance\")\n"
    "Print(\"done \" + k)\n"
    "Hangup()\n"
    "}\n"
    "return(0)\n";

// The virtual line's script answers each call, holds it 50 ms, hangs up and pauses 200 ms, so its
// call counters keep rising for the whole test.
const char* const kVirtual =
    "Print(\"ready\")\n"
    "while(1)\n{\n"
    "WaitRing(60)\n"
    "Sleep(0.05)\n"
    "Hangup()\n"
    "Sleep(0.2)\n"
    "}\n"
    "return(0)\n";

TEST_F(CallInsightSystem, MetricsRecordsAndTracesFollowTheCalls) {
    // The peer answers with a 200 and the body "42", which the IVR's Http step fetches.
    builtins_test::HttpPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n42"});
    std::string ivr = kIvr;
    // The script's PORT placeholder is replaced with the peer's port before the script is written.
    ivr.replace(ivr.find("PORT"), 4, std::to_string(peer.Port()));
    WriteAll("ivr.kvs", ivr);
    WriteAll("vir.kvs", kVirtual);
    // 0xD5 is the byte CompressALaw(0) gives, so the prompt is silence.
    WriteAll("hello.voc", std::string(4000, '\xD5'));  // half a second of A-law
    // Declares 30 digital channels on the software board.
    WriteAll("SoftBoard.cfg", "DIGITAL=30\n");
    Start("VIR_LINES_NUM = 1\nLANGUAGE_TYPE = ENGLISH\nIS_WRITE_LOG = 2\nMONITOR_PORT = 0\n"
          "WEB_PORT = 0\n0 = ivr.kvs\n30 = vir.kvs\n");
    // Both scripts print "ready" only after their setup, so the calls below reach lines that are
    // already waiting for a ring.
    ASSERT_TRUE(WaitForText("_stdout0.txt", "ready"));
    ASSERT_TRUE(WaitForText("_stdout30.txt", "ready"));

    // The first scrape: Prometheus accepts it, and it shows both kinds of line.
    std::string before = Get("/metrics");
    ASSERT_FALSE(before.empty()) << reply_;
    ASSERT_EQ(Shell("promtool check metrics < scrape.txt"), 0) << reply_ << before;
    // Idle and connected digital lines must add up to the 30 channels that SoftBoard.cfg declares.
    EXPECT_EQ(Sample(before, "windrelle_lines", {"kind=\"digital\"", "state=\"idle\""}) +
                  Sample(before, "windrelle_lines", {"kind=\"digital\"", "state=\"connected\""}),
              30) << before;
    EXPECT_EQ(Sample(before, "windrelle_lines", {"kind=\"virtual\""}) >= 0, true) << before;
    // The virtual line takes calls all the time, so its counter is kept as a baseline and later
    // only compared as larger.
    const double virtualBefore =
        Sample(before, "windrelle_calls_started_total", {"kind=\"virtual\"", "direction=\"in\""});

    // One call on line 0, driven from the far end.
    ASSERT_EQ(Board("ring 0 8001 114"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 'played>=1' 30000"), 0) << reply_;
    // "#" is the script's end key, so GetKeys returns "123" and the record's lastKeys is "123".
    ASSERT_EQ(Board("keys 0 123# 100"), 0) << reply_;
    ASSERT_EQ(Board("wait 0 call=0 30000"), 0) << reply_;
    ASSERT_TRUE(WaitForText("_stdout0.txt", "done 123"));

    const std::string record = Filed("CallRecords", "\"line\":0,");
    ASSERT_FALSE(record.empty());
    for (const char* field :
         {"\"lineKind\":\"digital\"", "\"lineName\":\"E1:00\"", "\"script\":\"ivr.kvs\"",
          "\"direction\":\"in\"", "\"caller\":\"8001\"", "\"called\":\"114\"",
          "\"endCause\":\"completed\"", "\"hungUpBy\":\"script\"", "\"lastKeys\":\"123\"",
          "\"fields\":{\"account\":\"7\",\"menu\":\"balance\"}"}) {
        EXPECT_NE(record.find(field), std::string::npos) << field << "\n" << record;
    }
    std::smatch m;
    // The call id found here ties the record to its trace, to the console API and to the trace
    // command.
    ASSERT_TRUE(std::regex_search(record, m, std::regex("\"callId\":\"([0-9-]+)\""))) << record;
    const std::string callId = m[1];
    for (const char* time : {"start", "answer", "end"}) {
        // Each time must be an ISO-8601 UTC text ending in Z.
        EXPECT_TRUE(std::regex_search(record, std::regex(std::string("\"") + time +
                                                         "\":\"20[0-9-]+T[0-9:.]+Z\"")))
            << time << "\n" << record;
    }
    EXPECT_TRUE(std::regex_search(record, std::regex("\"talkSeconds\":[0-9]+,"))) << record;

    // Its trace, step by step, in order.
    const std::string trace = Filed("CallTraces", "\"callId\":\"" + callId + "\"");
    const std::vector<std::string> steps = {
        "\"type\":\"ring\"",
        "\"type\":\"answer\"",
        "\"type\":\"prompt\",\"name\":\"hello.voc (hello.voc)\",\"detail\":\"finished\"",
        "\"type\":\"keys\",\"name\":\"123\",\"detail\":\"got 3\"",
        "\"type\":\"db\",\"name\":\"select balance from acct where id = 7\",\"detail\":\"select\"",
        "\"type\":\"http\",\"name\":\"GET http://127.0.0.1:" + std::to_string(peer.Port()) +
            "/balance\",\"detail\":\"status 200\"",
        "\"type\":\"hangup\",\"name\":\"script\",\"detail\":\"completed\""};
    // Each step is searched from where the previous one was found, so the steps must appear in
    // this order; a missing step does not move the position.
    size_t at = 0;
    for (const std::string& step : steps) {
        const size_t found = trace.find(step, at);
        EXPECT_NE(found, std::string::npos) << step << "\n" << trace;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(trace.find("secret"), std::string::npos) << "a URL's query is not filed";
    EXPECT_TRUE(std::regex_search(trace, std::regex("\"type\":\"prompt\"[^}]*\"elapsedMs\":[0-9]+")))
        << trace;

    // The counters moved for both kinds of line.
    const std::string after = Get("/metrics");
    ASSERT_EQ(Shell("promtool check metrics < scrape.txt"), 0) << reply_;
    EXPECT_GE(Sample(after, "windrelle_calls_started_total", {"kind=\"digital\"", "direction=\"in\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_calls_answered_total", {"kind=\"digital\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_calls_ended_total", {"kind=\"digital\"", "cause=\"completed\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_call_talk_seconds_count", {"kind=\"digital\""}), 1);
    // Strictly above the baseline, so at least one virtual call started during the test.
    EXPECT_GT(Sample(after, "windrelle_calls_started_total", {"kind=\"virtual\"", "direction=\"in\""}),
              virtualBefore);
    EXPECT_GE(Sample(after, "windrelle_keys_received_total", {"kind=\"digital\""}), 3);
    EXPECT_GE(Sample(after, "windrelle_operations_total", {"operation=\"prompt\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_db_statements_total", {"kind=\"select\"", "result=\"ok\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_http_requests_total", {"status=\"200\""}), 1);
    EXPECT_GE(Sample(after, "windrelle_call_records_written_total"), 1);
    EXPECT_GT(Sample(after, "process_resident_memory_bytes"), 0);

    // The console finds the call, and `windrelle trace` prints it, by id and as line 0's last.
    EXPECT_NE(Get("/api/call?id=" + callId).find("\"hungUpBy\":\"script\""), std::string::npos);
    EXPECT_NE(Get("/api/calls?line=0").find(callId), std::string::npos);
    ASSERT_EQ(Shell(std::string("'") + WINDRELLE_BINARY + "' trace " + callId), 0) << reply_;
    EXPECT_NE(reply_.find("from 8001 to 114"), std::string::npos) << reply_;
    EXPECT_NE(reply_.find("prompt  hello.voc (hello.voc)  [finished]"), std::string::npos) << reply_;
    EXPECT_NE(reply_.find("field menu = balance"), std::string::npos) << reply_;
    ASSERT_EQ(Shell(std::string("'") + WINDRELLE_BINARY + "' trace --line 0 --last"), 0) << reply_;
    EXPECT_NE(reply_.find("call " + callId), std::string::npos) << reply_;
    // An id that matches no filed call makes the trace command exit with status 1.
    EXPECT_EQ(Shell(std::string("'") + WINDRELLE_BINARY + "' trace 19990101000000-000000"), 1);
}

}  // namespace
