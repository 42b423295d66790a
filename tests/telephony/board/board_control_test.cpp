// The software board's control language and its socket: every malformed or refused command
// gets an "ERR" line, good ones "OK"; the socket serves several commands per connection,
// refuses over-long lines, and the command-line client reports the board's answers.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/board_client.h"
#include "telephony/soft_board/board_command.h"
#include "telephony/soft_board/board_control_server.h"
#include "tests/platform/instance_env.h"
#include "tests/telephony/board/board_fixture.h"

namespace board_test {
namespace {

using telephony::ExecuteBoardCommand;

// Every case runs on the same board in order, so later cases depend on earlier ones: "RING 0 8001
// 114" makes channel 0 busy for the next "ring 0 1 2" and lets "wait 0 call=1" succeed, and the
// first "offhook 30" is what makes the second one fail. The board has 30 digital channels plus
// channel 30, one analog extension.
TEST_F(BoardTest, CommandsAndTheirErrors) {
    Open(Cfg(30, {telephony::kAnalogUser}));
    struct Case {
        const char* line;
        // Only a prefix is given, so a case such as "ERR no channel" matches any reply that starts
        // with it.
        const char* reply;  // start of the reply's last line
    } cases[] = {
        {"", "ERR empty command"},
        {"   \t ", "ERR empty command"},
        {"bogus 1 2", "ERR unknown command 'bogus'"},
        {"ring", "ERR ring: wrong number of arguments"},
        {"ring 0 1 2 3", "ERR ring: wrong number of arguments"},
        {"ring x", "ERR no channel 'x'"},
        {"ring -1", "ERR no channel '-1'"},
        {"ring 31", "ERR no channel '31'"},
        {"ring 99999999999999999999999", "ERR no channel"},
        {"ring 30 1 2", "ERR channel 30 is not a digital channel"},
        {"ring 0 12;3", "ERR a number is"},
        {"keys 0 123", "ERR no call on channel 0"},
        {"hangup 0", "ERR no call on channel 0"},
        {"answer 0", "ERR no outgoing call on channel 0"},
        {"refuse 0 busy", "ERR no outgoing call on channel 0"},
        {"refuse 0 maybe", "ERR refuse takes"},
        {"onhook 30", "ERR channel 30 is on hook"},
        {"block 30", "ERR channel 30 is not a digital channel"},
        {"wait 0 ss1", "ERR wait needs FIELD=VALUE"},
        {"wait 0 >=1", "ERR wait needs FIELD=VALUE"},
        {"wait 0 played>=x", "ERR wait FIELD>=NUMBER needs a number"},
        {"wait 0 played>=0 10", "OK"},
        {"wait 0 played>=1 10", "ERR timeout: played=0"},
        {"wait 0 nofield=1 10", "ERR no status field 'nofield'"},
        {"wait 0 call=1 100", "ERR timeout: call=0"},
        {"wait 0 call=0 99999999", "ERR '99999999' is not a time"},
        {"fax 0", "ERR fax: wrong number of arguments"},
        {"RING 0 8001 114", "OK"},
        {"ring 0 1 2", "ERR channel 0 is busy"},
        {"keys 0 12x", "ERR 'x' is not a DTMF key"},
        {"keys 0 12 -5", "ERR '-5' is not a time"},
        {"keys 0 12#ab 10 0", "OK"},
        {"wait 0 call=1", "OK"},
        {"hangup 0 50", "OK"},
        {"offhook 30", "OK"},
        {"offhook 30", "ERR channel 30 is already off hook"},
        {"block 1", "OK"},
        {"clear 0", "OK"},
        {"help", "OK"},
        {"info", "OK"},
        {"status", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A reply is never empty and always ends in a newline, even when it has several lines.
        std::string reply = ExecuteBoardCommand(*board_, c.line);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back(), '\n');
        // Starting the search at size() - 2 skips the reply's own final newline, so this finds the
        // newline before the last line. For "ch=0 ...\nOK\n" the tail is "OK\n"; a one-line reply
        // gives npos and the whole reply is the tail.
        size_t last = reply.rfind('\n', reply.size() - 2);
        std::string tail = reply.substr(last == std::string::npos ? 0 : last + 1);
        // Only strlen(c.reply) characters are compared, so the tail just has to start with the
        // expected text.
        EXPECT_EQ(tail.compare(0, std::strlen(c.reply), c.reply), 0) << reply;
    }
    // A 5000-character line is refused as a whole, with this single line as the exact reply.
    EXPECT_EQ(ExecuteBoardCommand(*board_, std::string(5000, 'x')), "ERR command line too long\n");
    std::string status = ExecuteBoardCommand(*board_, "status 1");
    // Channel 1 was blocked by the "block 1" case above, which the status line shows as "BLK!".
    EXPECT_NE(status.find("ch=1 type=E1 ss1=11 state=BLK! "), std::string::npos) << status;
    // Two newlines: the channel's status line followed by the closing "OK".
    EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 2);
    std::string all = ExecuteBoardCommand(*board_, "status");
    // One line for each of the 31 channels (30 digital, 1 analog) plus "OK" makes 32.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 32);
    EXPECT_NE(all.find("ch=30 type=A_IN hook=off"), std::string::npos);
}

TEST_F(BoardTest, ListShowsWhatHappenedInOrder) {
    Open(Cfg(30));
    WriteVoice("a.voc", 100);
    WriteVoice("b.voc", 100);
    // The ring reply is exactly "OK\n", with no extra lines.
    ASSERT_EQ(ExecuteBoardCommand(*board_, "ring 2 8001 114"), "OK\n");
    ASSERT_EQ(Digital(2).WaitRing(5), 0);
    EXPECT_EQ(Digital(2).Play("a.voc", 0, 0), 1);
    EXPECT_EQ(Digital(2).Play("b.voc", 0, 0), 1);
    Digital(2).Hangup();
    std::string list = ExecuteBoardCommand(*board_, "list 2");
    EXPECT_NE(list.find("ch=2 type=E1 ss1=0 state=FREE call=0"), std::string::npos) << list;
    EXPECT_NE(list.find("played=2"), std::string::npos);
    // "list" gives the status line, then the channel's history in the order it happened, then
    // "OK"; the played names appear in upper case.
    EXPECT_NE(list.find("\nring 8001 114\nplayed A.VOC\nplayed B.VOC\nreleased\nOK\n"), std::string::npos) << list;
}

// A connection to the control socket at path.
int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the last byte keeps the zero from addr{}
    // and the path always ends in a terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed socket() also ends here, since connect on -1 fails; the caller then only sees -1.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until count replies (lines "OK" or "ERR ...") have come, or the peer closes.
std::string ReadReplies(int fd, int count) {
    std::string got;
    char buf[512];
    // Rescans the whole buffer on every call and counts only complete lines that are exactly "OK"
    // or begin with "ERR ", so status lines in between do not count.
    auto replies = [&] {
        int n = 0;
        size_t begin = 0;
        // A trailing piece with no newline yet is not counted until the rest of it arrives.
        for (size_t nl; (nl = got.find('\n', begin)) != std::string::npos; begin = nl + 1) {
            if (got.compare(begin, nl - begin, "OK") == 0 || got.compare(begin, 4, "ERR ") == 0) ++n;
        }
        return n;
    };
    while (replies() < count) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // On the peer's close (0) or an error (-1), the function returns what came so far, which
        // may be fewer replies than asked for.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(BoardTest, TheSocketServesCommandsAndRefusesOverlongLines) {
    Open(Cfg(30));
    const std::string path = (dir_ / "board.sock").string();
    std::string error;
    ASSERT_TRUE(board_->StartControl(path, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second board on the same socket is refused while the first serves.
    telephony::SoftBoard other(Cfg(30));
    // The first board keeps its socket; the refusal names the board already serving there.
    EXPECT_FALSE(other.StartControl(path, error));
    EXPECT_NE(error.find("another board"), std::string::npos);

    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    // Two commands in one send: the server must split them by line and answer each in turn. The
    // answer fails because channel 0's call is incoming.
    const std::string two = "ring 0 1 2\nanswer 0\n";
    ASSERT_EQ(::send(fd, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    EXPECT_EQ(ReadReplies(fd, 2), "OK\nERR no outgoing call on channel 0\n");
    // 5000 bytes with no newline. MSG_NOSIGNAL keeps a send to a socket the server has already
    // closed from raising SIGPIPE, and the result is not checked for the same reason.
    const std::string junk(5000, '\x01');
    ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadReplies(fd, 1), "ERR command line too long\n");
    char c;
    // After refusing an over-long line the server closes the connection, so the next read sees end
    // of file.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed
    ::close(fd);
}

TEST_F(BoardTest, TheClientReportsTheBoardsAnswers) {
    // Held for the whole test, so BoardSocketPath() names this instance's socket both for the
    // client and for StartControl.
    ScopedInstanceSuffix instance;
    Open(Cfg(30));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Rewinds and reads the file from the start. Output from earlier calls stays in the file, so
    // each find searches everything written so far.
    auto text = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    };
    // Exit code 2 means no board could be reached; the reason goes to err.
    EXPECT_EQ(app::RunBoardCommand({"status", "0"}, out, err), 2);
    EXPECT_NE(text(err).find("no software board is running"), std::string::npos);

    std::string error;
    ASSERT_TRUE(board_->StartControl(telephony::BoardSocketPath(), error)) << error;
    EXPECT_EQ(app::RunBoardCommand({"ring", "0", "8001", "114"}, out, err), 0);
    EXPECT_EQ(app::RunBoardCommand({"status", "0"}, out, err), 0);
    EXPECT_NE(text(out).find("ch=0 type=E1"), std::string::npos);
    // An "ERR" answer gives exit code 1, with the board's message prefixed by "windrelle board: ".
    EXPECT_EQ(app::RunBoardCommand({"answer", "0"}, out, err), 1);
    EXPECT_NE(text(err).find("windrelle board: no outgoing call on channel 0"), std::string::npos);
    std::fclose(out);
    std::fclose(err);
    // Torn down in order: lines, then the driver, then the board.
    lines_.clear();
    drive_.reset();
    board_.reset();  // the socket goes with the board
    // A non-zero result from access means the socket file has been removed.
    EXPECT_NE(::access(telephony::BoardSocketPath().c_str(), F_OK), 0);
}


int64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Uses the monotonic system clock, not the fixture's clock_. Example: 3 s and 250000000 ns
    // give 3250 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(BoardTest, AClientThatNeverReadsDoesNotHoldTheStop) {
    Open(Cfg(30));
    const std::string path = (dir_ / "board.sock").string();
    std::string error;
    ASSERT_TRUE(board_->StartControl(path, error)) << error;
    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    // Commands whose answers fill both socket buffers, none of them read.
    std::string many;
    // 2000 commands of 9 bytes each, 18000 bytes per send.
    for (int i = 0; i < 2000; ++i) many += "status 0\n";
    for (int round = 0; round < 200; ++round) {
        // MSG_DONTWAIT makes send fail instead of block once both buffers are full, which ends the
        // loop; at most 200 rounds are sent.
        if (::send(fd, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) break;
    }
    ::usleep(200000);
    // By now the server is stuck with replies nobody reads. The timing covers only the teardown.
    const int64_t start = NowMs();
    lines_.clear();
    drive_.reset();
    board_.reset();
    // Teardown must finish well under 1.5 s even with that connection still open.
    EXPECT_LT(NowMs() - start, 1500);
    ::close(fd);
}

// A board socket served by another account is refused by the client. The fake server
// binds where this instance's board would be, then drops to the "nobody" account before it
// listens (the credentials a client sees are those of listen()).
TEST_F(BoardTest, TheClientRefusesABoardOfAnotherUser) {
    // Changing to another account's ids needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    ScopedInstanceSuffix instance;
    const std::string path = telephony::BoardSocketPath();
    ASSERT_FALSE(path.empty());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the terminator too, so sun_path ends the path.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child process is the fake server. _exit with codes 3, 4 and 5 marks which step failed,
    // without running the parent's exit handlers.
    if (child == 0) {
        ::alarm(10);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        ::chmod(addr.sun_path, 0666);
        // The group ids change before the user ids, because once the user ids are dropped the
        // process could no longer change its group.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(4);
        if (::listen(server, 4) != 0) ::_exit(5);
        // Answers "OK" to every connection until the parent kills it, or until the alarm set above
        // ends it.
        for (;;) {
            const int conn = ::accept(server, nullptr, nullptr);
            if (conn >= 0) {
                const char ok[] = "OK\n";
                // sizeof ok - 1 leaves out the string's terminator.
                [[maybe_unused]] ssize_t n = ::write(conn, ok, sizeof ok - 1);
                ::close(conn);
            }
        }
    }
    // Bounded wait for the fake to listen.
    int status = 2;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Polls up to 100 times at 20 ms for the socket file. Once it exists, a further 100 ms lets
    // the child reach listen(), since bind creates the file before listen.
    for (int i = 0; i < 100; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            ::usleep(100000);
            break;
        }
        ::usleep(20000);
    }
    // The client runs even if the fake never appeared; the child is then cleaned up before the
    // checks.
    status = app::RunBoardCommand({"status", "0"}, out, err);
    std::string said;
    std::rewind(err);
    for (int c; (c = std::fgetc(err)) != EOF;) said += static_cast<char>(c);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::unlink(path.c_str());
    std::fclose(out);
    std::fclose(err);
    // The same exit code as when no board is running at all.
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("another user"), std::string::npos) << said;
}

}  // namespace
}  // namespace board_test
