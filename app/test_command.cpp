// The call-flow test command.
#include "app/test_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "app/flow_coverage.h"
#include "app/flow_file.h"
#include "app/flow_http_stub.h"
#include "app/flow_run.h"
#include "app/junit_report.h"
#include "app/write_log.h"
#include "engine/operator_alert.h"
#include "base/run_cfg.h"
#include "platform/code_page.h"
#include "platform/terminal_text.h"
#include "platform/whole_file.h"

// The sqlite3 child is spawned with this process's own environment.
extern char** environ;

namespace app {
namespace {

// Parsed command line. Paths keep the order given, an empty junit means no JUnit report, and
// coverageDir only matters when coverage is on.
struct TestOptions {
    std::vector<std::string> paths;
    std::string junit;
    bool coverage = false;
    std::string coverageDir = ".";
};

// Options and paths may be mixed in any order, and a repeated option overrides the earlier one.
// Returns false with error set at the first bad word, so a trailing "--junit" gives "--junit needs
// a file name".
bool ParseTestArgs(const std::vector<std::string>& args, TestOptions& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--junit" || a == "--coverage-dir") {
            // The comma expression sets the message and returns false in one statement.
            if (i + 1 >= args.size()) return error = a + " needs a file name", false;
            (a == "--junit" ? options.junit : options.coverageDir) = args[++i];
            // Giving a coverage directory also turns coverage on, so "--coverage-dir out" alone is
            // enough.
            if (a == "--coverage-dir") options.coverage = true;
        } else if (a == "--coverage") {
            options.coverage = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return error = "unknown option '" + a + "'", false;
        } else {
            options.paths.push_back(a);
        }
    }
    // Options alone are not enough; at least one path must remain.
    if (options.paths.empty()) return error = "test needs a test file or directory", false;
    return true;
}

// The test files a path names: itself, or the "*.flow" files of a directory, sorted.
std::vector<std::string> TestFiles(const std::string& path) {
    // A path that cannot be stat'ed is returned as is, so ReadFlowFile reports it later as an
    // unreadable test file.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {path};
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The length check excludes a name that is only ".flow". A slash is added only when
            // missing: "tests" and "tests/" both give "tests/a.flow". An unopenable directory
            // yields no files, which the caller reports.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".flow") == 0)
                files.push_back(path + (path.back() == '/' ? "" : "/") + name);
        }
        ::closedir(dir);
    }
    // readdir order is unspecified; sorting by bytes gives the same run order every time.
    std::sort(files.begin(), files.end());
    return files;
}

// If getcwd fails, for example on a path longer than the buffer, "." is used instead.
std::string CurrentDir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) != nullptr ? buf : ".";
}

// A relative path is joined to the directory current at the call. In RunTestCommand this is the
// suite's base directory, so suites whose joined script paths match share one coverage entry.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return CurrentDir() + "/" + path;
}

// Makes database afresh from the SQL statements of sqlFile with the sqlite3 program.
bool MakeSqlite(const FlowSqlite& fixture, std::string& error) {
    // Any old database is removed first so the statements run against a new file; a missing file
    // is not an error.
    std::remove(fixture.database.c_str());
    // The SQL file is opened here and dup'ed onto the child's standard input, so sqlite3 reads the
    // statements from it.
    const int in = ::open(fixture.sqlFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return error = "sqlite fixture: " + fixture.sqlFile + " cannot be read", false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    // argv needs non-const char pointers, so the database name is copied into a modifiable string.
    std::string database = fixture.database;
    char arg0[] = "sqlite3";
    char bail[] = "-bail";
    // With -bail, sqlite3 stops at the first failing statement and exits non-zero, which the
    // status check below turns into a fixture failure.
    char* argv[] = {arg0, bail, database.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in);
    if (spawned != 0) return error = "sqlite fixture: the sqlite3 program cannot be started", false;
    int status = 0;
    // waitpid is restarted when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal fails the same way as one that exits non-zero.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return error = "sqlite fixture: sqlite3 failed on " + fixture.sqlFile, false;
    return true;
}

// Last path component, used to name the coverage page: "/a/b/menu.scr" gives "menu.scr".
std::string ScriptName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads at most 16 MiB and splits it on '\n', stripping a trailing '\r' so CRLF files match.
// "a\n\nb\n" gives {"a", "", "b"}; a final newline adds no empty line.
std::vector<std::string> ReadLines(const std::string& file) {
    std::string text;
    platform::ReadWholeFile(file, size_t{16} << 20, text);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // When there is no final newline, end is the text size, so start passes it and the loop
        // ends.
        start = end + 1;
    }
    return lines;
}

void Print(std::FILE* out, const std::string& text) { platform::WriteToStream(out, text); }

// Binary mode writes the bytes unchanged. fclose is always attempted, and the result is true only
// if the open, the full write and the close all succeeded.
bool WriteTextFile(const std::string& file, const std::string& text) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// For each test file it changes into the suite's base directory, runs every case with fresh
// fixtures, prints and records the result, then returns to the starting directory. Coverage and
// JUnit output are written after all files have run.
int RunTestCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    TestOptions options;
    std::string error;
    if (!ParseTestArgs(args, options, error)) {
        std::fprintf(err, "windrelle: %s\n", error.c_str());
        return 2;
    }
    std::FILE* devnull = std::fopen("/dev/null", "w");
    // The run log goes to /dev/null (or to err if that cannot be opened), so script log lines do
    // not mix with the test output.
    CreateLogFpOnStream(devnull != nullptr ? devnull : err, platform::LocaleIsUtf8());
    // Operator alerts are turned into run log lines, so they are dropped together with the log.
    engine::SetOperatorAlertSink([](const engine::OperatorAlert& alert) {
        WriteRunLog((alert.title + ": " + alert.text).c_str());
    });

    // Taken before any chdir, so each file's base directory change can be undone.
    const std::string startDir = CurrentDir();
    // Keyed by absolute script path, so suites that drive the same script add to one FlowCoverage.
    // std::map also makes the reports come out in path order.
    std::map<std::string, std::unique_ptr<FlowCoverage>> coverage;  // by script path
    std::vector<JUnitSuite> report;
    int passed = 0;
    int failed = 0;
    bool broken = false;
    for (const std::string& path : options.paths) {
        const std::vector<std::string> files = TestFiles(path);
        // An empty directory marks the run as broken, but the other paths are still tested.
        if (files.empty()) {
            std::fprintf(err, "windrelle: no *.flow test files in %s\n", path.c_str());
            broken = true;
        }
        for (const std::string& file : files) {
            FlowSuite suite;
            // An unreadable flow file counts as neither passed nor failed; it only forces exit
            // status 2.
            if (!ReadFlowFile(file, suite, error)) {
                std::fprintf(err, "windrelle: %s\n", error.c_str());
                broken = true;
                continue;
            }
            Print(out, file + "\n");
            JUnitSuite junit{file, {}};
            // The suite's relative script and fixture paths resolve against its base directory. If
            // the change fails, the file is left out of the JUnit report.
            if (::chdir(suite.baseDir.c_str()) != 0) {
                std::fprintf(err, "windrelle: cannot change into %s\n", suite.baseDir.c_str());
                broken = true;
                continue;
            }
            const std::string scriptPath = Absolute(suite.script);
            // operator[] creates an empty entry even when coverage is off; the report loop skips
            // such entries.
            std::unique_ptr<FlowCoverage>& cover = coverage[scriptPath];
            if (options.coverage && !cover) cover = std::make_unique<FlowCoverage>();
            FlowHttpStub stub;
            std::string fixtureError;
            // One HTTP stub serves every case of the file and ends with this iteration. If it
            // fails to start, every case reports fixtureError.
            bool ready = suite.http.empty() || stub.Start(suite.http, fixtureError);
            // The charset override is set in the global run configuration only while this file's
            // cases run.
            if (!suite.charset.empty()) base::RunCfg().keys["SCRIPT_CHARSET"] = suite.charset;
            for (const FlowCase& flow : suite.cases) {
                // The SQLite fixtures are rebuilt before every case, so each case starts from the
                // same data. After one fails, ready stays false, later fixtures are not built and
                // every remaining case reports that error.
                for (const FlowSqlite& fixture : suite.sqlite)
                    if (ready && !MakeSqlite(fixture, fixtureError)) ready = false;
                FlowOutcome outcome;
                if (!ready) {
                    outcome.error = fixtureError;
                } else {
                    outcome = RunFlow(suite, flow, options.coverage ? cover.get() : nullptr);
                }
                // For example, 0.1234 s of wall time and 12 s of call time give " (0.123 s, 12.0 s
                // of call time)".
                char timing[96];
                std::snprintf(timing, sizeof timing, " (%.3f s, %.1f s of call time)",
                              outcome.wallSeconds, outcome.virtualSeconds);
                std::string detail;
                // A run or fixture error takes the place of the step-by-step failure detail.
                if (!outcome.error.empty()) {
                    detail = "        " + outcome.error + "\n";
                } else if (!outcome.passed) {
                    detail = "        " + outcome.failedStep + "\n        expected: " +
                             outcome.expected + "\n";
                    detail += outcome.happened.empty()
                                  ? "        the line did nothing more after the step before\n"
                                  : "        after the step before, the line:\n";
                    for (const std::string& h : outcome.happened) detail += "          " + h + "\n";
                    if (!outcome.lastStatements.empty()) detail += "        last statements run:\n";
                    for (const std::string& s : outcome.lastStatements)
                        detail += "          " + s + "\n";
                }
                const bool ok = outcome.error.empty() && outcome.passed;
                (ok ? passed : failed)++;
                Print(out, std::string(ok ? "  PASS  " : "  FAIL  ") + flow.name + timing + "\n" + detail);
                // The JUnit message is the failed step for a failure, or the error text otherwise;
                // the detail is the same text that was printed.
                junit.cases.push_back({flow.name, outcome.wallSeconds, !ok,
                                       ok ? "" : (outcome.error.empty() ? outcome.failedStep : outcome.error),
                                       detail});
            }
            // The key is erased after the file whether or not this suite set it.
            base::RunCfg().keys.erase("SCRIPT_CHARSET");
            report.push_back(std::move(junit));
            // Returning to the start lets the next relative path resolve as it was given; if the
            // chdir fails, the run is marked broken.
            if (::chdir(startDir.c_str()) != 0) broken = true;
        }
    }
    Print(out, std::to_string(passed + failed) + " flows: " + std::to_string(passed) +
                   " passed, " + std::to_string(failed) + " failed\n");

    // Reports are made only after every file has run, so each script's counts include all of its
    // suites.
    if (options.coverage) {
        for (const auto& [script, cover] : coverage) {
            if (!cover) continue;
            const std::vector<std::string> lines = ReadLines(script);
            Print(out, cover->TextReport(lines));
            const std::string page = options.coverageDir + "/coverage_" + ScriptName(script) + ".html";
            // The HTML report text goes through GbkToUtf8 before it is written.
            if (!WriteTextFile(page, platform::GbkToUtf8(cover->HtmlReport(lines)))) {
                std::fprintf(err, "windrelle: cannot write %s\n", page.c_str());
                broken = true;
            } else {
                Print(out, "coverage page: " + page + "\n");
            }
        }
    }
    if (!options.junit.empty() && !WriteJUnitReport(options.junit, report)) {
        std::fprintf(err, "windrelle: cannot write %s\n", options.junit.c_str());
        broken = true;
    }
    // The alert sink is cleared and the log closed before /dev/null is closed, because the log
    // writes to that stream.
    engine::SetOperatorAlertSink({});
    DeleteLogFp();
    if (devnull != nullptr) std::fclose(devnull);
    // Exit status 2 for a broken run takes precedence over failed flows.
    if (broken) return 2;
    return failed == 0 ? 0 : 1;
}

}  // namespace app
