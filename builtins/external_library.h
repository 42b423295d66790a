// External libraries: the process-wide reference-counted table TagGlobalDlls
// (one TagDllName per library path, with its resolved functions TagDllFunc)
// and a line's 50 library slots TagKvDll.
//
// A library is loaded (dlopen) once however many lines use it; each slot that
// refers to it counts one user, and the last release unloads it.
//
// Threads. The table's lock guards lookups, creation, counting and removal;
// each TagDllName's lock guards its list of resolved functions. Lock order:
// table, then library. A line's TagKvDll belongs to its run thread; calls into
// library functions run on that thread with no lock held (the line's slot
// keeps the library loaded meanwhile).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tag_tel_basic.h"

namespace builtins {

// One argument record as a library function receives it (the layout that
// docs/windrelle_dll.h publishes).
struct KvDllArg {
    int32_t type;
    char* text;
    int32_t intValue;
    int32_t unused;
    double floatValue;
};
static_assert(sizeof(KvDllArg) == 32 && offsetof(KvDllArg, text) == 8 &&
              offsetof(KvDllArg, intValue) == 16 && offsetof(KvDllArg, floatValue) == 24);

using KvDllFunction = int (*)(int count, KvDllArg* args);

// A resolved (or unresolvable) function of a library.
struct TagDllFunc {
    std::string name;
    KvDllFunction address = nullptr;
    int argc = 0;
};

class TagDllName {
  public:
    TagDllName(std::string path, void* module) : path_(std::move(path)), module_(module) {}
    ~TagDllName();
    TagDllName(const TagDllName&) = delete;
    TagDllName& operator=(const TagDllName&) = delete;

    const std::string& Path() const { return path_; }
    bool Loaded() const { return module_ != nullptr; }
    // Resolves name unless an entry with an address exists: the plain symbol,
    // then the decorated forms. False when it is not found (an entry with a
    // null address is kept then).
    bool Resolve(std::string_view name, int argc);
    // The first entry for name with an address; false when there is none.
    bool Find(std::string_view name, TagDllFunc& out);

  private:
    friend class TagGlobalDlls;
    const std::string path_;
    void* module_;
    int refs_ = 1;  // guarded by the table's lock
    std::mutex lock_;
    std::vector<TagDllFunc> functions_;
};

class TagGlobalDlls {
  public:
    static TagGlobalDlls& Instance();

    // The library of path with one more user, loading it when new; null when
    // it cannot be loaded (no entry is left behind).
    TagDllName* Acquire(const std::string& path);
    // One user less; the last one unloads the library.
    void Release(TagDllName* library);
    // Users of path (0 when not loaded); tests.
    int UserCount(const std::string& path);

  private:
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<TagDllName>, std::less<>> libraries_;
};

// The library slots of a line.
class TagKvDll final : public engine::InstanceExtension {
  public:
    static constexpr int kSlots = 50;

    ~TagKvDll() override { FreeAll(); }
    static TagKvDll& Of(engine::TagTelBasic& instance);

    // The slot index, -1 when the library cannot be loaded, -2 when every
    // slot is in use.
    int Load(const std::string& path);
    void Free(int slot);
    void FreeAll();
    TagDllName* At(int slot) const {
        return slot >= 0 && slot < kSlots ? slots_[static_cast<size_t>(slot)] : nullptr;
    }

  private:
    std::array<TagDllName*, kSlots> slots_{};
};

}  // namespace builtins
