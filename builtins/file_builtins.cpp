// Line file built-ins on the line's TTextFileSet: FileOpen(, FileClose(,
// FileCloseAll(, FileRead(, FileReadLine(, FileReadLines(, FileMapLines(,
// FileSeek( and FileWrite(.
#include <cstdint>
#include <string>

#include "builtins/builtin_oper.h"
#include "builtins/text_file_set.h"
#include "engine/map_registry.h"
#include "engine/write_failures.h"

namespace builtins {
namespace {

using engine::TagVar;

// Makes cell a map unless it is one already (entries stay).
void EnsureMap(TagVar& cell) {
    if (cell.Type() == engine::kTypeMap || cell.IsReadOnly()) return;
    cell.SetMap(engine::TagMapObject::Instance().Create());
}

// A built-in on the line's file table.
class FileOper : public BuiltinOper {
  public:
    FileOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}

  protected:
    TTextFileSet& Files() { return TTextFileSet::Of(*instance_); }
    TTextFileRead* File(const TagVar& handle) { return Files().Find(handle.ToInt()); }

  private:
    engine::TagTelBasic* instance_;
};

// FileOpen(path, mode, handle)
class TagFileOpen : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        const int handle = Files().Open(TextOf(Arg(0)), TextOf(Arg(1)));
        // Written on failure too, so that a handle variable never keeps
        // naming another file after an open that failed.
        Arg(2).SetInt(handle);
        return handle;
    }
};

// FileClose(h)
class TagFileClose : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        Files().Close(Arg(0).ToInt());
        return 0;
    }
};

// FileCloseAll()
class TagFileCloseAll : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        Files().CloseAll();
        return 0;
    }
};

// FileRead(h, n, out)
class TagFileRead : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        std::string bytes;
        size_t count = 0;
        if (TTextFileRead* file = File(Arg(0))) {
            // One byte past the text bound tells a file too long for one text; the read
            // position goes back then, so that the script may read it in parts.
            const size_t bound = MaxProducedText();
            const int64_t asked = Arg(1).ToInt();
            const int64_t start = file->Tell();
            count = file->Read(asked > 0 && static_cast<size_t>(asked) <= bound
                                   ? asked
                                   : static_cast<int64_t>(bound) + 1,
                               bytes);
            if (count > bound) {
                if (start >= 0) file->Seek(start);
                return RefuseTextTooLong("FileRead(", count);
            }
        }
        Arg(2).SetBytes(bytes.data(), bytes.size());
        return static_cast<int>(count);
    }
};

// FileReadLine(h, out)
class TagFileReadLine : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        TTextFileRead* file = File(Arg(0));
        std::string line;
        const int result = file == nullptr ? 0 : file->ReadLine(line);
        Arg(1).SetBytes(line.data(), line.size());
        return result;
    }
};

// FileReadLines(h, map): the lines under the keys 0, 1, 2 ...
class TagFileReadLines : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        TTextFileRead* file = File(Arg(0));
        if (file == nullptr) {
            Arg(1).SetText("");
            return 0;
        }
        if (!file->CanRead()) return 0;
        TagVar& map = Arg(1);
        EnsureMap(map);
        TagVar key;
        std::string line;
        int count = 0;
        while (file->ReadLine(line) >= 0) {
            key.SetInt(count++);
            map.Element(key).SetBytes(line.data(), line.size());
        }
        return count;
    }
};

// FileMapLines(h, map): line text -> its 1-based number; the count plus 1.
class TagFileMapLines : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        TTextFileRead* file = File(Arg(0));
        if (file == nullptr || !file->CanRead()) return 0;
        TagVar& map = Arg(1);
        EnsureMap(map);
        TagVar key;
        std::string line;
        int count = 0;
        while (file->ReadLine(line) >= 0) {
            key.SetBytes(line.data(), line.size());
            map.Element(key).SetInt(++count);
        }
        return count + 1;
    }
};

// FileSeek(h, offset)
class TagFileSeek : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        TTextFileRead* file = File(Arg(0));
        if (file == nullptr) return 0;
        const int32_t offset = Arg(1).ToInt();
        file->Seek(offset);
        return offset;
    }
};

// FileWrite(h, value)
class TagFileWrite : public FileOper {
  public:
    using FileOper::FileOper;
    int Run() override {
        TTextFileRead* file = File(Arg(0));
        if (file == nullptr) return 0;
        if (!file->CanWrite()) return -2;
        const int error = file->Write(TextOf(Arg(1)));
        engine::NoteFileWrite(file->Path(), error);
        return error == 0 ? 0 : -2;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"FileOpen(", &engine::MakeBuiltin<TagFileOpen>},
    {"FileClose(", &engine::MakeBuiltin<TagFileClose>},
    {"FileCloseAll(", &engine::MakeBuiltin<TagFileCloseAll>},
    {"FileRead(", &engine::MakeBuiltin<TagFileRead>},
    {"FileReadLine(", &engine::MakeBuiltin<TagFileReadLine>},
    {"FileReadLines(", &engine::MakeBuiltin<TagFileReadLines>},
    {"FileMapLines(", &engine::MakeBuiltin<TagFileMapLines>},
    {"FileSeek(", &engine::MakeBuiltin<TagFileSeek>},
    {"FileWrite(", &engine::MakeBuiltin<TagFileWrite>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

}  // namespace
}  // namespace builtins
