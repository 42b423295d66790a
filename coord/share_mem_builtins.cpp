// The shared-memory built-ins: the global memory (line -1) and each line's own, by line
// number, and the find-and-claim over the lines' memories. With the shared back-end the
// global memory is in Redis; the lines' memories stay in the process. A line at or beyond the line
// table and a line without an interpreter both give -2.
#include <mutex>

#include "coord/coord_oper.h"
#include "coord/line_coord.h"

namespace coord {
namespace {

using engine::TagVar;

// The global memory in Redis, with the operations of TagShareMem.
class SharedMem {
  public:
    explicit SharedMem(SharedCoord& coord) : coord_(coord) {}
    int Set(const TagVar& key, const TagVar& value) { return coord_.MemSet(key, value); }
    int Get(const TagVar& key, TagVar& out) { return coord_.MemGet(key, out); }
    int Exchange(const TagVar& key, TagVar& old, const TagVar& next) {
        return coord_.MemExchange(key, old, next);
    }
    int Add(const TagVar& key, const TagVar& amount, TagVar& result, bool subtract) {
        return coord_.MemAdd(key, amount, result, subtract);
    }
    int Clear() { return coord_.MemClear(); }

  private:
    SharedCoord& coord_;
};

// Calls use(memory) on the memory the line number selects; its result, or -2.
template <class F>
int OnShareMem(int line, F&& use) {
    if (line >= LineCount()) return kLineBeyondTable;
    if (line < 0) {
        if (SharedCoord* shared = Shared()) [[unlikely]] {
            SharedMem memory(*shared);
            return use(memory);
        }
        return use(TagShareMem::Global());
    }
    const int r = WithLineCoord(line, [&](LineCoord& c) -> int { return use(c.shareMem); });
    return r == kLineWithoutBasic ? kLineBeyondTable : r;
}

// SetShareMem(line, key, value)
class TagSetShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        TagVar& key = Arg(1);
        TagVar& value = Arg(2);
        return OnShareMem(IntArg(0), [&](auto& m) { return m.Set(key, value); });
    }
};

// GetShareMem(line, key, out value)
class TagGetShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        TagVar& key = Arg(1);
        TagVar& out = Arg(2);
        return OnShareMem(IntArg(0), [&](auto& m) { return m.Get(key, out); });
    }
};

// AccShareMem(line, key, out old, new)
class TagAccShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        TagVar& key = Arg(1);
        TagVar& old = Arg(2);
        TagVar& next = Arg(3);
        return OnShareMem(IntArg(0), [&](auto& m) { return m.Exchange(key, old, next); });
    }
};

// IncShareMem(line, key, amount, out result) and DecShareMem( with subtract.
template <bool subtract>
class TagAddShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        TagVar& key = Arg(1);
        TagVar& amount = Arg(2);
        TagVar& result = Arg(3);
        return OnShareMem(IntArg(0),
                          [&](auto& m) { return m.Add(key, amount, result, subtract); });
    }
};

// ClearShareMem(line)
class TagClearShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        return OnShareMem(IntArg(0), [](auto& m) { return m.Clear(); });
    }
};

// FindShareMem(key, value, new): claims the lowest-numbered line whose memory holds value
// under key by storing new there. The global memory's lock serialises every claim and
// every use of the global memory; each line's memory is locked inside it.
class TagFindShareMem final : public CoordOper {
  public:
    using CoordOper::CoordOper;
    int Run() override {
        TagVar& key = Arg(0);
        TagVar& value = Arg(1);
        TagVar& next = Arg(2);
        std::lock_guard<std::mutex> lock(TagShareMem::Global().Mutex());
        const int lines = LineCount();
        for (int line = 0; line < lines; ++line) {
            const int r = WithLineCoord(line, [&](LineCoord& c) -> int {
                return c.shareMem.ReplaceIfEqual(key, value, next) ? 1 : 0;
            });
            if (r == 1) return line;
        }
        return -1;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"GetShareMem(", engine::MakeBuiltin<TagGetShareMem>},
    {"SetShareMem(", engine::MakeBuiltin<TagSetShareMem>},
    {"ClearShareMem(", engine::MakeBuiltin<TagClearShareMem>},
    {"IncShareMem(", engine::MakeBuiltin<TagAddShareMem<false>>},
    {"DecShareMem(", engine::MakeBuiltin<TagAddShareMem<true>>},
    {"FindShareMem(", engine::MakeBuiltin<TagFindShareMem>},
    {"AccShareMem(", engine::MakeBuiltin<TagAccShareMem>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace coord
