// The keyword table as data, and the lookup of a statement's leading keyword.
//
// The records are written once below; name lengths, indices and the name index used for the
// lookup are computed at compile time, so the table needs no start-up step and is safe to read
// from every load thread at once.
#include "engine/keyword_table.h"

#include <algorithm>
#include <array>
#include <vector>

namespace engine {
namespace {

// One source record; its kind, group and argc values are copied unchanged into the TagKeyword
// built from it.
struct KeywordRow {
    std::string_view name;
    int kind;
    int group;
    int argc;
};

// clang-format off
constexpr KeywordRow kRows[] = {
    // language keywords (group 0), at the indices of LanguageKeyword
    {"else if(", 'E', 0, 1},
    {"if(", 'i', 0, 1},
    {"else", 'e', 0, -1},
    {"{", '{', 0, -1},
    {"}", '}', 0, -1},
    {"while(", 'w', 0, 1},
    {"switch(", 's', 0, 1},
    {"case(", 'c', 0, 1},
    {"default(", 'd', 0, 0},
    {"break;", 'b', 0, -1},
    {"continue;", 'o', 0, -1},
    {"Close(", 'x', 0, 0},
    {"function", 'f', 0, -1},
    {"return(", 'r', 0, 1},
    {"#include", 'g', 0, -1},
    {"for(", 'w', 0, 3},
    {"const", 'n', 0, -1},
    {"IsSysQuit(", 'g', 0, 1},
    {"Exit(", 'g', 0, 1},
    {"OnDisconn(", 'g', 0, 0},
    {"OnSysQuit(", 'g', 0, 0},
    {"Assert(", 'g', 0, 1},
    {"StartTimer(", 'g', 0, 2},
    {"StopTimer(", 'g', 0, 1},
    // built-ins, from index kFirstBuiltinKeyword on
    // group 1: line settings
    {"SelectLan(", 'g', 1, 1},
    {"SetSndDir(", 'g', 1, 3},
    {"SetBreak(", 'g', 1, 1},
    {"SetEndKey(", 'g', 1, 1},
    {"SetKeyTime(", 'g', 1, 1},
    {"SetTimeoutVoc(", 'g', 1, 1},
    {"SetNobkringAns(", 'g', 1, 1},
    {"SetVolume(", 'g', 1, 2},
    {"SetBusyPara(", 'g', 1, 3},
    {"SetRingbackPara(", 'g', 1, 3},
    {"SetSignalFreqPara(", 'g', 1, 3},
    {"SetSndExt(", 'g', 1, 1},
    {"SetPlayToFile(", 'g', 1, 1},
    {"SetDispKeys(", 'g', 1, 1},
    {"SetCallerId(", 'g', 1, 1},
    {"SetFirstCalleeId(", 'g', 1, 2},
    {"SetSubAddr(", 'g', 1, 2},
    {"SetCharge(", 'g', 1, 1},
    {"GetCurSndDir(", 'g', 1, 2},
    {"SetHangupCause(", 'g', 1, 1},
    {"SetCallType(", 'g', 1, 1},
    {"SetRecPos(", 'g', 1, 1},
    // group 2: strings and time
    {"Type(", 'g', 2, 2},
    {"Int(", 'g', 2, 2},
    {"Float(", 'v', 2, 2},
    {"Str(", 'v', 2, 4},
    {"Strlen(", 'g', 2, 2},
    {"Substr(", 'v', 2, 4},
    {"Datetime(", 'g', 2, 5},
    {"GetTick(", 'g', 2, 1},
    {"AfterDaysDate(", 'g', 2, 3},
    {"Trim(", 'g', 2, 1},
    {"Asc(", 'g', 2, 3},
    {"Chr(", 'v', 2, 2},
    {"Replstr(", 'g', 2, 4},
    {"Repeatstr(", 'g', 2, 3},
    {"Strstr(", 'g', 2, 3},
    {"StrstrEx(", 'g', 2, 4},
    {"Strcmp(", 'g', 2, 4},
    {"Len(", 'g', 2, 2},
    {"GetMapItem(", 'g', 2, 4},
    {"Rand(", 'g', 2, 1},
    {"AnlyStr(", 'g', 2, 3},
    {"Eval(", 'R', 2, 1},
    {"StrToUnicode(", 'g', 2, 3},
    {"UnicodeToStr(", 'g', 2, 3},
    {"Hex(", 'g', 2, 3},
    {"Upper(", 'g', 2, 1},
    {"Lower(", 'g', 2, 1},
    {"Time(", 'g', 2, 0},
    {"GetDateStr(", 'g', 2, 4},
    {"MakeTime(", 'g', 2, 6},
    {"Ereg(", 'g', 2, 4},
    {"EregRepl(", 'g', 2, 4},
    {"EregSplit(", 'g', 2, 3},
    // group 3: database
    {"DbOpen(", 'g', 3, 6},
    {"DbExec(", 'g', 3, 2},
    {"DbRows(", 'g', 3, 2},
    {"DbGetField(", 'g', 3, 4},
    {"DbSetField(", 'g', 3, 4},
    {"DbClose(", 'g', 3, 1},
    {"DbCloseAll(", 'g', 3, 0},
    {"DbSetDebug(", 'g', 3, 2},
    {"DbExecMap(", 'g', 3, 5},
    // group 4: telephony and media
    {"LoadVocFile(", 'g', 4, 2},
    {"UnloadVocFile(", 'g', 4, 2},
    {"Play(", 'g', 4, 1},
    {"Record(", 'g', 4, 2},
    {"WaitRing(", 'g', 4, 1},
    {"IsRings(", 'g', 4, 1},
    {"IsRinging(", 'g', 4, 2},
    {"Answer(", 'g', 4, 1},
    {"GetKeys(", 'g', 4, 3},
    {"SetKeys(", 'g', 4, 1},
    {"SetStarToPoint(", 'g', 4, 1},
    {"OutCall(", 'g', 4, 1},
    {"CheckDial(", 'g', 4, 0},
    {"Dial(", 'g', 4, 1},
    {"SetTones(", 'g', 4, 10},
    {"ClearTones(", 'g', 4, 0},
    {"SetDialOn(", 'g', 4, 2},
    {"SetDialFailedTo(", 'g', 4, 1},
    {"Hangup(", 'g', 4, 0},
    {"SipGetDestAddr(", 'g', 4, 2},
    {"SipGetAccAddr(", 'g', 4, 4},
    {"SipGetPeerMsg(", 'g', 4, 2},
    {"SipSetDialRoute(", 'g', 4, 2},
    {"SipSetRtpAddr(", 'g', 4, 3},
    {"SipGetRtpCount(", 'g', 4, 2},
    {"SetOnSipGetAccPwd(", 'g', 4, 1},
    {"SetOnSipGetAccPwdIp(", 'g', 4, 1},
    {"SetOnSipRegisterNotify(", 'g', 4, 1},
    {"ImSend(", 'g', 4, 3},
    {"ImTest(", 'g', 4, 0},
    {"ImRead(", 'g', 4, 4},
    {"ImRecv(", 'g', 4, 2},
    {"ImMsgGetField(", 'v', 4, 3},
    {"ImMakeAns(", 'g', 4, 6},
    {"ImMsgFree(", 'g', 4, 1},
    {"ImMakeReq(", 'g', 4, 9},
    {"ImFileSend(", 'g', 4, 6},
    {"ImFileRecv(", 'g', 4, 9},
    {"ImFileCheck(", 'g', 4, 3},
    {"ImFileEnd(", 'g', 4, 1},
    {"ImFileProcAnswer(", 'g', 4, 1},
    {"JoinConf(", 'g', 4, 2},
    {"ExitConf(", 'g', 4, 0},
    {"GetConfNum(", 'g', 4, 2},
    {"IsInConf(", 'g', 4, 3},
    {"RecConf(", 'g', 4, 2},
    {"RecConfCh(", 'g', 4, 3},
    {"PlayConf(", 'g', 4, 3},
    {"SipProxyRecv(", 'g', 4, 4},
    {"SipProxyAddField(", 'g', 4, 4},
    {"SipProxyRemoveField(", 'g', 4, 2},
    {"SipProxySend(", 'g', 4, 2},
    {"SipProxySendEx(", 'g', 4, 3},
    {"SipProxyDirAns(", 'g', 4, 3},
    {"SipProxySendKeepAlives(", 'g', 4, 2},
    {"SipUnregisterSpecUser(", 'g', 4, 1},
    {"PlayNumber(", 'g', 4, 2},
    {"TrimVocFile(", 'g', 4, 1},
    {"MixVocFile(", 'g', 4, 6},
    {"Sleep(", 'g', 4, 1},
    {"SetFaxLocalId(", 'g', 4, 1},
    {"GetFaxResource(", 'g', 4, 2},
    {"SendFax(", 'g', 4, 1},
    {"RecvFax(", 'g', 4, 1},
    {"Txt2FaxFile(", 'g', 4, 3},
    {"StartLoopPlay(", 'g', 4, 1},
    {"ReLoopPlay(", 'g', 4, 0},
    {"Stop(", 'g', 4, 0},
    {"PcPlay(", 'g', 4, 2},
    {"ClearKeys(", 'g', 4, 0},
    {"KeysLen(", 'g', 4, 1},
    {"IsPcPlayEnd(", 'g', 4, 1},
    {"SetTtsPara(", 'g', 4, 3},
    {"TxtSpeak(", 'g', 4, 3},
    {"PcTxtSpeak(", 'g', 4, 3},
    {"TxtSpeakToFile(", 'g', 4, 4},
    {"EnableLineSpeaker(", 'g', 4, 1},
    {"OpenLine(", 'g', 4, 0},
    {"CloseLine(", 'g', 4, 0},
    {"StartRecord(", 'g', 4, 2},
    {"GetCallerId(", 'g', 4, 1},
    {"GetCalleeId(", 'g', 4, 1},
    {"GetFirstCalleeId(", 'g', 4, 1},
    {"LinkTo(", 'g', 4, 2},
    {"ListenTo(", 'g', 4, 2},
    {"UnlinkTo(", 'g', 4, 2},
    {"UnlinkAll(", 'g', 4, 0},
    {"GetLinkList(", 'g', 4, 3},
    {"MakeRing(", 'g', 4, 1},
    {"GetHookState(", 'g', 4, 0},
    {"TransferTo(", 'g', 4, 1},
    {"GetSigRawData(", 'g', 4, 1},
    {"SetSigRawData(", 'g', 4, 2},
    {"SetSigPara(", 'g', 4, 2},
    {"SipGetAccStat(", 'g', 4, 1},
    {"SendFskMsg(", 'g', 4, 3},
    {"RecvFskMsg(", 'g', 4, 3},
    // group 5: network
    {"TcpOpen(", 'g', 5, 4},
    {"TcpClose(", 'g', 5, 1},
    {"TcpCloseAll(", 'g', 5, 0},
    {"TcpWrite(", 'g', 5, 4},
    {"TcpTest(", 'g', 5, 2},
    {"TcpRead(", 'g', 5, 3},
    {"Http(", 'g', 5, 6},
    {"HttpServerOpen(", 'g', 5, 1},
    {"HttpServerRecv(", 'g', 5, 4},
    {"HttpServerSend(", 'g', 5, 3},
    {"HttpServerClose(", 'g', 5, 1},
    {"TcpServer(", 'g', 5, 3},
    {"TcpAccept(", 'g', 5, 3},
    {"IntToNetstr(", 'g', 5, 3},
    {"NetstrToInt(", 'g', 5, 4},
    {"UdpOpen(", 'g', 5, 1},
    {"UdpClose(", 'g', 5, 1},
    {"UdpSend(", 'g', 5, 4},
    {"UdpRecv(", 'g', 5, 4},
    {"UdpTest(", 'g', 5, 1},
    // group 6: sound card and display
    {"PcGetKeys(", 'g', 6, 3},
    {"PcPlayNumber(", 'g', 6, 2},
    {"DispInfo(", 'g', 6, 2},
    {"SetDispColor(", 'g', 6, 2},
    {"PcSetKeys(", 'g', 6, 2},
    // group 7: files and system
    {"TextFileAppend(", 'g', 7, 3},
    {"TextFileClose(", 'g', 7, 1},
    {"FileMove(", 'g', 7, 2},
    {"FileCopy(", 'g', 7, 2},
    {"FileLenTime(", 'g', 7, 3},
    {"IsDirExist(", 'g', 7, 2},
    {"MakeDir(", 'g', 7, 1},
    {"RemoveDir(", 'g', 7, 1},
    {"GetCurWorkDir(", 'g', 7, 1},
    {"SetCurWorkDir(", 'g', 7, 1},
    {"Exec(", 'g', 7, 3},
    {"DllLoad(", 'g', 7, 2},
    {"DllFunction(", 'g', 7, 3},
    {"DllFree(", 'g', 7, 1},
    {"DllFreeAll(", 'g', 7, 0},
    {"RunKvs(", 'g', 7, 1},
    {"SetRunKvsEnvt(", 'g', 7, 1},
    {"RunLine(", 'g', 7, 1},
    {"FileOpen(", 'g', 7, 3},
    {"FileClose(", 'g', 7, 1},
    {"FileCloseAll(", 'g', 7, 0},
    {"FileRead(", 'g', 7, 3},
    {"FileReadLine(", 'g', 7, 2},
    {"FileReadLines(", 'g', 7, 2},
    {"FileMapLines(", 'g', 7, 2},
    {"FileSeek(", 'g', 7, 2},
    {"FileWrite(", 'g', 7, 2},
    {"GetDiskSpace(", 'g', 7, 3},
    {"GetMemInfo(", 'g', 7, 4},
    {"GetFileList(", 'g', 7, 4},
    {"GetSysInfo(", 'g', 7, 1},
    {"GetSysInfoVal(", 'g', 7, 2},
    {"Print(", 'g', 7, 1},
    {"SetPrintTo(", 'g', 7, 1},
    {"KspToKvs(", 'g', 7, 3},
    {"SetMaxTalkTime(", 'g', 7, 1},
    // group 8: messages and ACD
    {"SipProxyGetField(", 'v', 8, 3},
    {"SendMsg(", 'g', 8, 4},
    {"RecvMsg(", 'g', 8, 7},
    {"RecvMsgForType(", 'g', 8, 7},
    {"RecvMsgForField(", 'g', 8, 9},
    {"RecvMsgFor2Field(", 'g', 8, 12},
    {"ClearMsg(", 'g', 8, 2},
    {"ClearMsgFrom(", 'g', 8, 3},
    {"ClearMsgForType(", 'g', 8, 3},
    {"ClearMsgForField(", 'g', 8, 4},
    {"GetMsgNum(", 'g', 8, 3},
    {"GetMsgNumForType(", 'g', 8, 4},
    {"GetMsgNumForField(", 'g', 8, 5},
    {"SetMsgField(", 'g', 8, 2},
    {"GetMsgField(", 'g', 8, 2},
    {"GetMsgFieldVal(", 'v', 8, 1},
    {"CountMsg(", 'g', 8, 4},
    {"ReadMsg(", 'g', 8, 6},
    {"ReadMsgFor(", 'g', 8, 6},
    {"WriteMsg(", 'g', 8, 6},
    {"SetMsgOrderBy(", 'g', 8, 4},
    {"AcdListSend(", 'g', 8, 2},
    {"AcdListRead(", 'g', 8, 0},
    {"AcdListWrite(", 'g', 8, 4},
    {"AcdListRecv(", 'g', 8, 2},
    {"AcdListClear(", 'g', 8, 2},
    {"AcdListNum(", 'g', 8, 1},
    // group 9: shared memory and inter-line
    {"GetShareMem(", 'g', 9, 3},
    {"SetShareMem(", 'g', 9, 3},
    {"ClearShareMem(", 'g', 9, 1},
    {"IncShareMem(", 'g', 9, 4},
    {"DecShareMem(", 'g', 9, 4},
    {"FindShareMem(", 'g', 9, 3},
    {"AccShareMem(", 'g', 9, 4},
    {"InterLineCall(", 'g', 9, 4},
    {"InterLineServer(", 'g', 9, 1},
    // group 10: the call record's user fields
    {"SetCallField(", 'g', 10, 2},
};
// clang-format on

static_assert(std::size(kRows) == kKeywordCount);

// Each row's position in kRows becomes its index. This is why the order of the rows must match the
// LanguageKeyword constants, which the static_assert further down checks.
constexpr std::array<TagKeyword, kKeywordCount> BuildTable() {
    std::array<TagKeyword, kKeywordCount> table{};
    for (size_t i = 0; i < kKeywordCount; ++i) {
        const KeywordRow& row = kRows[i];
        TagKeyword& k = table[i];
        // A name that does not fit (with its terminating zero) stops the compile here.
        if (row.name.empty() || row.name.size() >= sizeof(k.name)) throw "keyword name too long";
        // table{} starts zero-filled, so the bytes after the copied name already hold the
        // terminating zero.
        for (size_t j = 0; j < row.name.size(); ++j)
            k.name[j] = row.name[j];
        k.kind = row.kind;
        k.group = row.group;
        k.argc = row.argc;
        k.nameLength = static_cast<int>(row.name.size());
        k.index = static_cast<short>(i);
    }
    return table;
}

constexpr std::array<TagKeyword, kKeywordCount> kTable = BuildTable();

// Record indices ordered by name, for the binary search of FindKeywordByName.
constexpr std::array<short, kKeywordCount> BuildNameOrder() {
    std::array<short, kKeywordCount> order{};
    for (size_t i = 0; i < kKeywordCount; ++i)
        order[i] = static_cast<short>(i);
    // The order is plain byte order of Name(), so uppercase names such as "Answer(" sort before
    // lowercase ones such as "else", and "{" sorts after the letters.
    std::sort(order.begin(), order.end(),
              [](short a, short b) { return kTable[a].Name() < kTable[b].Name(); });
    return order;
}

constexpr std::array<short, kKeywordCount> kNameOrder = BuildNameOrder();

// After sorting, equal names can only sit next to each other, so comparing neighbours finds any
// duplicate; with a duplicate, the binary search could return either record.
constexpr bool NamesAreUnique() {
    for (size_t i = 1; i < kKeywordCount; ++i) {
        if (kTable[kNameOrder[i - 1]].Name() == kTable[kNameOrder[i]].Name()) return false;
    }
    return true;
}
static_assert(NamesAreUnique(), "a keyword name appears twice");

// Inserting or moving a row ahead of these entries changes their indices and fails the compile
// here. The last two terms pin the language/built-in boundary at kFirstBuiltinKeyword.
static_assert(kTable[kKwElseIf].Name() == "else if(" && kTable[kKwElse].Name() == "else" &&
                  kTable[kKwOpenBlock].Name() == "{" && kTable[kKwCloseBlock].Name() == "}" &&
                  kTable[kKwFunction].Name() == "function" && kTable[kKwConst].Name() == "const" &&
                  kTable[kKwInclude].Name() == "#include" && kTable[kKwBreak].Name() == "break;" &&
                  kTable[kKwStopTimer].Name() == "StopTimer(" &&
                  kTable[kFirstBuiltinKeyword].group != kGroupLanguage &&
                  kTable[kFirstBuiltinKeyword - 1].group == kGroupLanguage,
              "LanguageKeyword does not match the table order");

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only ASCII letters, digits and '_' count; any other byte ends a word.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t SkipBlanks(std::string_view s, size_t i) {
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return i;
}

// A name that is not in the table gives an empty match, whatever end is.
KeywordMatch Match(std::string_view name, size_t end) {
    const TagKeyword* k = FindKeywordByName(name);
    return k ? KeywordMatch{k, end} : KeywordMatch{};
}

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const TagKeyword> KeywordTable() {
    return kTable;
}

// The search is a binary search over kNameOrder and needs an exact, case-sensitive match; for
// example, "play(" gives null although "Play(" exists.
const TagKeyword* FindKeywordByName(std::string_view name) {
    auto it = std::lower_bound(kNameOrder.begin(), kNameOrder.end(), name,
                               [](short i, std::string_view n) { return kTable[i].Name() < n; });
    if (it == kNameOrder.end() || kTable[*it].Name() != name) return nullptr;
    return &kTable[*it];
}

// keyword -> "{" | "}" | "else" blanks "if" blanks "("
//          | word blanks ("(" | ";") | ("const" | "function") blank | word
// word    -> ["#"] {letter | digit | "_"}
KeywordMatch FindStatementKeyword(std::string_view s) {
    // Leading blanks are skipped; text that is blank or empty has no keyword.
    size_t start = SkipBlanks(s, 0);
    if (start == s.size()) return {};
    // A brace matches on its own, so "{x" gives "{" with end just past the brace.
    if (s[start] == '{' || s[start] == '}') return Match(s.substr(start, 1), start + 1);

    size_t i = start;
    // '#' is accepted only as the first byte of a word, as in "#include".
    if (s[i] == '#') ++i;
    while (i < s.size() && IsWordChar(s[i]))
        ++i;
    // No word bytes were found, for example in "(a)" or "+x", so there is no keyword.
    if (i == start) return {};
    const std::string_view word = s.substr(start, i - start);
    const size_t next = SkipBlanks(s, i);

    // Any run of blanks may separate "else" from "if", but "if" must end there: "else iff(" fails
    // this test and later matches plain "else", and "elseif(" is one word that matches nothing.
    if (word == "else" && s.substr(next, 2) == "if" &&
        (next + 2 == s.size() || !IsWordChar(s[next + 2]))) {
        size_t paren = SkipBlanks(s, next + 2);
        // Without a '(' after "if", control falls through to the checks below, which can still
        // match plain "else".
        if (paren < s.size() && s[paren] == '(') return Match("else if(", paren + 1);
    }
    // Blanks before the bracket or semicolon are dropped: "Play  (x)" looks up "Play(" and returns
    // end just past the '('. "break;" is matched the same way.
    if (next < s.size() && (s[next] == '(' || s[next] == ';')) {
        char composed[sizeof(TagKeyword::name)];
        if (word.size() + 1 >= sizeof(composed)) return {};  // longer than any keyword
        std::copy(word.begin(), word.end(), composed);
        composed[word.size()] = s[next];
        return Match(std::string_view(composed, word.size() + 1), next + 1);
    }
    // The blank must come directly after the word (at i): "const x" matches with end at that
    // blank, while "const" at the end of the text gives no match.
    if (word == "const" || word == "function") {
        return i < s.size() && IsBlank(s[i]) ? Match(word, i) : KeywordMatch{};
    }
    // Only the table entries without a trailing '(' or ';' can match here, such as "else", or
    // "#include" in "#include \"x\"".
    return Match(word, i);
}

namespace {

// Only ASCII letters are folded; other bytes compare unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edit distance of a and b without regard to case (insert, delete, replace, and the swap of
// two neighbours, the commonest slip), stopping early above limit.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
    // When the lengths differ by more than limit, the distance must exceed limit, so the rows are
    // never built.
    if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
    // These three rolling rows hold row i-2, row i-1 and row i, so memory grows with the length of
    // b only.
    std::vector<size_t> before(b.size() + 1), row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        size_t best = next[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + cost});
            // An adjacent swap costs 1: "Paly" against "Play" gives 1 instead of the 2 that two
            // replacements would cost.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1]))
                next[j] = std::min(next[j], before[j - 2] + 1);
            best = std::min(best, next[j]);
        }
        // best is the smallest entry of the row just computed; when even that exceeds limit, the
        // search stops and reports limit+1.
        if (best > limit) return limit + 1;
        before.swap(row);
        row.swap(next);
    }
    // The last cell of the last row is the distance between all of a and all of b.
    return row[b.size()];
}

}  // namespace

// Every built-in is compared with the name without regard to case. A built-in is accepted only
// when its distance is at most limit, and null comes back when none qualifies.
const TagKeyword* NearestBuiltinName(std::string_view name) {
    while (!name.empty() && (name.back() == '(' || name.back() == ' ')) name.remove_suffix(1);
    if (name.empty()) return nullptr;
    // The limit is one per three characters, with a minimum of 1: "Plya" (4) allows 1, so "Play"
    // at distance 1 qualifies; a 9-character name allows 3.
    const size_t limit = std::max<size_t>(1, name.size() / 3);
    const TagKeyword* best = nullptr;
    size_t bestDistance = limit + 1;
    for (const TagKeyword& k : KeywordTable()) {
        // Language keywords such as "if(" or "while(" are never suggested.
        if (k.index < kFirstBuiltinKeyword) continue;
        std::string_view candidate = k.Name();
        // The '(' is stripped from the candidate as well, so bare names are compared.
        if (!candidate.empty() && candidate.back() == '(') candidate.remove_suffix(1);
        const size_t d = EditDistance(name, candidate, limit);
        // The strict comparison keeps the earliest table entry among equally near candidates.
        if (d < bestDistance) {
            bestDistance = d;
            best = &k;
        }
    }
    return best;
}

}  // namespace engine
