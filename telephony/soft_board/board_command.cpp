// The control language of the software board: parsing a command line and running it on
// the board's control operations.
//
//   command  -> word { blank word }
//   channel  -> decimal board index (digital channels first, then analog ones)
//   number   -> 1 to 127 of 0-9 A-Z a-z * # + -
//   millis   -> decimal 0 .. 600000
#include "telephony/soft_board/board_command.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace telephony {
namespace {

// Upper bound of every millisecond argument (hangup delay, key gap and delay, wait timeout): ten
// minutes, so 600001 is refused.
constexpr long kMaxMillis = 600000;
// wait's timeout when none is given: 10 s.
constexpr long kDefaultWaitMs = 10000;
// wait reads the channel's status again this often, so a condition that is met is seen within
// about 20 ms.
constexpr uint32_t kWaitPollMs = 20;

const char kHelp[] =
    "ring CH [CALLER [CALLEE]]         an incoming call on digital channel CH\n"
    "keys CH KEYS [GAP_MS [DELAY_MS]]  the far end presses KEYS (0-9 * # A-D), GAP_MS apart\n"
    "hangup CH [DELAY_MS]              the far end hangs up (an extension: handset down)\n"
    "answer CH                         answer the outgoing call on CH; an extension: lift the handset\n"
    "refuse CH busy|nouser|lineerror|noanswer   refuse the outgoing call on CH\n"
    "block CH | unblock CH             block or unblock a digital channel\n"
    "offhook CH | onhook CH            lift or put down an extension's handset\n"
    "fax CH FILE                       the far end of CH sends FILE when the line receives a fax\n"
    "status [CH]                       one status line per channel\n"
    "list CH                           the status line, then what happened on CH in order\n"
    "clear CH                          forget what happened on CH\n"
    "wait CH FIELD=VALUE [TIMEOUT_MS]  wait until CH's status shows FIELD=VALUE (or FIELD>=NUMBER)\n"
    "info                              the board's size and resources\n";

// Splits on space, tab, CR and LF; runs of blanks make no empty words, so "  ring   3 " gives
// {"ring", "3"}. The views point into line, which must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole text must be a decimal in 0..high: from_chars refuses blanks and a leading '+', and
// the end check refuses trailing text, so "12x" fails, "-1" fails the sign test, "007" gives 7,
// and empty or overflowing text fails.
bool Decimal(std::string_view text, long high, long& out) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0 || v > high) return false;
    out = v;
    return true;
}

// Letters of either case pass isalnum; the cast keeps bytes above 127 from reaching it as negative
// values.
bool IsNumber(std::string_view text) {
    if (text.empty() || text.size() > 127) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '#' && c != '+' && c != '-') return false;
    }
    return true;
}

std::string Lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// CR and LF become blanks so that each error is exactly one reply line, ended by the single
// newline added after.
std::string Err(const std::string& why) {
    std::string line = "ERR " + why;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line + "\n";
}

// The board reports success with an empty refusal text.
std::string Done(const std::string& refusal) {
    return refusal.empty() ? "OK\n" : Err(refusal);
}

// The value of FIELD in a status line, or false when the line has no such field.
bool FieldOf(const std::string& status, std::string_view field, std::string& value) {
    // Only a word starting with FIELD followed directly by '=' matches, so field "state" does not
    // match "states=1"; the size test keeps word[field.size()] in range, and "state=" gives an
    // empty value.
    for (std::string_view word : Words(status)) {
        if (word.size() > field.size() && word.compare(0, field.size(), field) == 0 && word[field.size()] == '=') {
            value.assign(word.substr(field.size() + 1));
            return true;
        }
    }
    return false;
}

// One parsed line; Args, Channel and Millis set ch_ and usage_ as side effects, and usage_ only
// means something after one of them returned false. words_ is never empty here.
class Command {
  public:
    Command(SoftBoard& board, std::vector<std::string_view> words, const std::atomic<bool>* stopping)
        : board_(board), words_(std::move(words)), stopping_(stopping) {}

    // Command names are matched case-insensitively: "RING" and "ring" are the same.
    std::string Run() {
        std::string name = Lower(words_[0]);
        if (name == "help") return Args(0, 0) ? std::string(kHelp) + "OK\n" : usage_;
        if (name == "info") return Args(0, 0) ? Info() : usage_;
        if (name == "ring") return Ring();
        if (name == "keys") return Keys();
        if (name == "hangup") {
            long delay = 0;
            // Args runs first so that words_[1] exists before Channel reads it; "hangup 2 500"
            // calls FarHangup(2, 500).
            if (!Args(1, 2) || !Channel(1) || (words_.size() > 2 && !Millis(2, delay))) return usage_;
            return Done(board_.FarHangup(ch_, static_cast<uint32_t>(delay)));
        }
        if (name == "answer") return Args(1, 1) && Channel(1) ? Done(board_.Answer(ch_)) : usage_;
        if (name == "refuse") return Refuse();
        if (name == "block" || name == "unblock")
            return Args(1, 1) && Channel(1) ? Done(board_.Block(ch_, name == "block")) : usage_;
        if (name == "offhook" || name == "onhook")
            return Args(1, 1) && Channel(1) ? Done(board_.SetHook(ch_, name == "offhook")) : usage_;
        if (name == "fax") return Args(2, 2) && Channel(1) ? Done(board_.QueueFax(ch_, words_[2])) : usage_;
        if (name == "status") return Status();
        if (name == "list") return List();
        if (name == "clear") {
            if (!Args(1, 1) || !Channel(1)) return usage_;
            board_.ClearHistory(ch_);
            return "OK\n";
        }
        if (name == "wait") return Wait();
        // At most 40 characters of the unknown word are echoed, keeping the error line short.
        return Err("unknown command '" + std::string(words_[0].substr(0, 40)) + "' (try help)");
    }

  private:
    // Checks the count of arguments; sets the usage error otherwise.
    bool Args(size_t low, size_t high) {
        // words_ holds at least the command word, so n cannot wrap below zero.
        size_t n = words_.size() - 1;
        if (n >= low && n <= high) return true;
        usage_ = Err(std::string(words_[0]) + ": wrong number of arguments (try help)");
        return false;
    }
    bool Channel(size_t i) {
        long v = 0;
        // Decimal caps the text first, then the board's size is checked: with 8 channels, 0 to 7
        // pass and "8" is refused.
        if (!Decimal(words_[i], 1000000, v) || v >= board_.ChannelCount()) {
            usage_ = Err("no channel '" + std::string(words_[i].substr(0, 40)) + "' (the board has " +
                         std::to_string(board_.ChannelCount()) + ")");
            return false;
        }
        ch_ = static_cast<int>(v);
        return true;
    }
    bool Millis(size_t i, long& out) {
        if (Decimal(words_[i], kMaxMillis, out)) return true;
        usage_ = Err("'" + std::string(words_[i].substr(0, 40)) + "' is not a time in ms (0 to 600000)");
        return false;
    }

    std::string Info() {
        const SoftBoardConfig& c = board_.Config();
        return "digital=" + std::to_string(c.digital) + " analog=" + std::to_string(c.analogKinds.size()) +
               " conference=" + std::to_string(c.confGeneration) + " groups=" + std::to_string(c.confGroups) +
               " fax=" + std::to_string(c.faxChannels) + "\nOK\n";
    }

    std::string Ring() {
        if (!Args(1, 3) || !Channel(1)) return usage_;
        std::string_view caller = words_.size() > 2 ? words_[2] : std::string_view();
        std::string_view callee = words_.size() > 3 ? words_[3] : std::string_view();
        // A caller or callee is checked only when given; "ring 3" passes empty views to the board.
        if ((words_.size() > 2 && !IsNumber(caller)) || (words_.size() > 3 && !IsNumber(callee)))
            return Err("a number is 1 to 127 of 0-9 A-Z * # + -");
        return Done(board_.Ring(ch_, caller, callee));
    }

    std::string Keys() {
        // Keys are 100 ms apart and start at once unless told otherwise.
        long gap = 100, delay = 0;
        if (!Args(2, 4) || !Channel(1)) return usage_;
        if (words_.size() > 3 && !Millis(3, gap)) return usage_;
        if (words_.size() > 4 && !Millis(4, delay)) return usage_;
        return Done(board_.SendKeys(ch_, words_[2], static_cast<uint32_t>(gap), static_cast<uint32_t>(delay)));
    }

    std::string Refuse() {
        if (!Args(2, 2) || !Channel(1)) return usage_;
        std::string why = Lower(words_[2]);
        int code;
        if (why == "busy") code = kDialBusy;
        else if (why == "nouser") code = kDialNoUser;
        else if (why == "lineerror") code = kDialLineError;
        else if (why == "noanswer") code = kDialNoAnswer;
        else return Err("refuse takes busy, nouser, lineerror or noanswer");
        return Done(board_.Refuse(ch_, code));
    }

    std::string Status() {
        if (!Args(0, 1)) return usage_;
        // Without a channel, one status line for each channel from 0 upward, then OK.
        if (words_.size() == 2) return Channel(1) ? board_.Status(ch_) + "\nOK\n" : usage_;
        std::string out;
        for (int i = 0; i < board_.ChannelCount(); ++i) out += board_.Status(i) + "\n";
        return out + "OK\n";
    }

    std::string List() {
        if (!Args(1, 1) || !Channel(1)) return usage_;
        std::string out = board_.Status(ch_) + "\n";
        for (std::string& item : board_.History(ch_)) {
            // Line breaks inside an item would split it across reply lines, so they become blanks;
            // only the final OK ends the reply.
            for (char& c : item) {
                if (c == '\n' || c == '\r') c = ' ';
            }
            out += item + "\n";
        }
        return out + "OK\n";
    }

    std::string Wait() {
        long timeout = kDefaultWaitMs;
        if (!Args(2, 3) || !Channel(1)) return usage_;
        if (words_.size() > 3 && !Millis(3, timeout)) return usage_;
        std::string_view cond = words_[2];
        size_t eq = cond.find('=');
        // Refuses text without '=', an empty field such as "=x", and ">=5", whose field before
        // ">=" is empty.
        if (eq == std::string_view::npos || eq == 0 || (eq == 1 && cond[0] == '>'))
            return Err("wait needs FIELD=VALUE or FIELD>=NUMBER");
        bool atLeast = cond[eq - 1] == '>';
        // "calls>=3" gives field "calls" with the number 3; "state=idle" gives field "state" and
        // the text "idle".
        std::string_view field = cond.substr(0, atLeast ? eq - 1 : eq), want = cond.substr(eq + 1);
        long least = 0;
        if (atLeast && !Decimal(want, 1L << 30, least)) return Err("wait FIELD>=NUMBER needs a number");
        std::string value;
        // The field is checked before waiting, so a misspelled field fails at once instead of
        // timing out.
        if (!FieldOf(board_.Status(ch_), field, value)) return Err("no status field '" + std::string(field.substr(0, 40)) + "'");
        platform::Clock& clock = board_.GetClock();
        uint32_t start = clock.TickCount();
        for (;;) {
            std::string status = board_.Status(ch_);
            // The result is ignored: if the field vanishes, value keeps its last text.
            FieldOf(status, field, value);
            long have = 0;
            // In >= mode a value that is not a number never satisfies the wait.
            if (atLeast ? Decimal(value, 1L << 30, have) && have >= least : value == want) return status + "\nOK\n";
            // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
            if (clock.TickCount() - start >= static_cast<uint32_t>(timeout))
                return Err("timeout: " + std::string(field) + "=" + value);
            // Checked on every pass, so a closing board ends the wait within one poll step.
            if (stopping_ != nullptr && stopping_->load(std::memory_order_relaxed)) return Err("the board is closing");
            clock.SleepMs(kWaitPollMs);
        }
    }

    SoftBoard& board_;
    std::vector<std::string_view> words_;
    const std::atomic<bool>* stopping_;
    int ch_ = -1;
    std::string usage_;
};

}  // namespace

// An over-long line is refused before it is split, and an exception becomes a one-line ERR reply.
// Every reply ends with a newline, and a successful one ends with "OK\n".
std::string ExecuteBoardCommand(SoftBoard& board, std::string_view line, const std::atomic<bool>* stopping) {
    try {
        if (line.size() > kMaxBoardCommand) return Err("command line too long");
        std::vector<std::string_view> words = Words(line);
        if (words.empty()) return Err("empty command (try help)");
        return Command(board, std::move(words), stopping).Run();
    } catch (const std::exception& e) {
        return Err(std::string("internal error: ") + e.what());
    }
}

}  // namespace telephony
