// External library built-ins: DllLoad(, DllFunction(, DllFree(, DllFreeAll(
// and the call of a declared function by its own name (TagDllCall).
#include <exception>
#include <string>
#include <vector>

#include "base/log.h"
#include "builtins/builtin_oper.h"
#include "builtins/dll_call.h"
#include "builtins/external_library.h"
#include "engine/external_calls.h"

namespace builtins {
namespace {

using engine::TagVar;

// DllLoad(path, handle)
class TagDllLoad : public BuiltinOper {
  public:
    TagDllLoad(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        const int slot = TagKvDll::Of(*instance_).Load(TextOf(Arg(0)));
        // Written on failure too: the handle variable never names another
        // library after a failed load.
        Arg(1).SetInt(slot);
        return slot;
    }

  private:
    engine::TagTelBasic* instance_;
};

// DllFunction(handle, name, count): declares name while compiling, resolves it
// when it runs.
class TagDllFunction : public BuiltinOper {
  public:
    TagDllFunction(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {
        if (instance_ == nullptr) return;
        const std::string name = TextOf(Arg(1));
        // A name already declared keeps its first count.
        if (!name.empty() && instance_->FindExternalFunction(name) == nullptr)
            instance_->DeclareExternalFunction(name, Arg(2).ToInt());
    }
    int Run() override {
        TagDllName* library = TagKvDll::Of(*instance_).At(Arg(0).ToInt());
        if (library == nullptr) return 0;
        const std::string name = TextOf(Arg(1));
        if (!library->Resolve(name, Arg(2).ToInt()))
            base::WriteRunLog(("'" + name + "' Not found for DLL.").c_str());
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

// DllFree(handle)
class TagDllFree : public BuiltinOper {
  public:
    TagDllFree(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        TagKvDll::Of(*instance_).Free(Arg(0).ToInt());
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

// DllFreeAll()
class TagDllFreeAll : public BuiltinOper {
  public:
    TagDllFreeAll(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : BuiltinOper(args), instance_(instance) {}
    int Run() override {
        TagKvDll::Of(*instance_).FreeAll();
        return 0;
    }

  private:
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"DllLoad(", &engine::MakeBuiltin<TagDllLoad>},
    {"DllFunction(", &engine::MakeBuiltin<TagDllFunction>},
    {"DllFree(", &engine::MakeBuiltin<TagDllFree>},
    {"DllFreeAll(", &engine::MakeBuiltin<TagDllFreeAll>},
};
const engine::BuiltinRegistrar kRegistrar(kEntries);

struct InstallCallFactory {
    InstallCallFactory() { engine::SetExternalCallFactory(MakeDllCall); }
} const kInstallCallFactory;

}  // namespace

TagDllCall::TagDllCall(std::string name, std::vector<TagVar*> args, engine::TagTelBasic* instance)
    : name_(std::move(name)), args_(std::move(args)), instance_(instance) {}

int TagDllCall::Run() {
    TagKvDll& dlls = TagKvDll::Of(*instance_);
    TagDllFunc function;
    bool found = false;
    for (int slot = 0; slot < TagKvDll::kSlots && !found; ++slot) {
        if (TagDllName* library = dlls.At(slot)) found = library->Find(name_, function);
    }
    const int count = static_cast<int>(args_.size());
    if (!found || (function.argc >= 0 && function.argc != count)) return -1;

    // Records: a writable string's own buffer; a constant's bytes copied so
    // that a library cannot change a literal; a single zero byte otherwise.
    std::vector<KvDllArg> records(args_.size());
    std::vector<std::string> copies(args_.size());
    for (size_t i = 0; i < args_.size(); ++i) {
        TagVar& cell = *args_[i];
        KvDllArg& r = records[i];
        r.type = cell.Type();
        r.intValue = cell.IntField();
        r.unused = 0;
        r.floatValue = cell.FloatField();
        if (cell.Type() == engine::kTypeString && !cell.IsReadOnly()) {
            r.text = const_cast<char*>(cell.Text());
        } else {
            if (cell.Type() == engine::kTypeString) copies[i].assign(cell.Bytes());
            r.text = copies[i].data();
        }
    }
    int result;
    try {
        result = function.address(count, records.data());
    } catch (const std::exception& e) {
        base::WriteRunLog(("DllRun Err: " + name_ + "(): " + e.what()).c_str());
        return -100;
    } catch (...) {
        base::WriteRunLog(("DllRun Err: " + name_ + "()").c_str());
        return -100;
    }
    for (size_t i = 0; i < args_.size(); ++i) {
        TagVar& cell = *args_[i];
        if (cell.IsReadOnly()) continue;
        const KvDllArg& r = records[i];
        switch (r.type) {
            case engine::kTypeNull:
                cell.SetNull();
                break;
            case engine::kTypeString:
                // The bytes are the cell's own, already changed in place.
                if (cell.Type() != engine::kTypeString) cell.SetText("");
                break;
            case engine::kTypeInt:
                cell.SetInt(r.intValue);
                break;
            case engine::kTypeFloat:
                cell.SetFloat(r.floatValue);
                break;
            default:
                // A map or a function cannot be made from a record.
                break;
        }
    }
    return result;
}

std::unique_ptr<engine::TagOper> MakeDllCall(std::string name, std::vector<TagVar*> args,
                                             engine::TagTelBasic* instance) {
    return std::make_unique<TagDllCall>(std::move(name), std::move(args), instance);
}

}  // namespace builtins
