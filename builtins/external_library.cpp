// External libraries: loading, reference counts, function lookup, line slots.
#include "builtins/external_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "base/log.h"
#include "engine/line_extension.h"
#include "platform/native_path.h"

namespace builtins {
namespace {

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// dlopen of a script's library name: a bare name that exists in the current
// directory is taken from there, as Windows looks beside the program first.
void* OpenNative(const std::string& native) {
    if (native.empty()) return nullptr;
    if (native.find('/') == std::string::npos && FileExists(native))
        return ::dlopen(("./" + native).c_str(), RTLD_NOW | RTLD_LOCAL);
    return ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* OpenLibrary(const std::string& path) {
    std::string native = platform::NativePath(path);
    if (void* module = OpenNative(native)) return module;
    // "site.dll" of a Windows script finds "site.so".
    if (native.size() > 4) {
        std::string tail = native.substr(native.size() - 4);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (tail == ".dll") return OpenNative(native.substr(0, native.size() - 4) + ".so");
    }
    return nullptr;
}

}  // namespace

TagDllName::~TagDllName() {
    if (module_ != nullptr) ::dlclose(module_);
}

bool TagDllName::Resolve(std::string_view name, int argc) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const TagDllFunc& f : functions_)
        if (f.name == name && f.address != nullptr) return true;
    const std::string plain(name);
    void* address = ::dlsym(module_, plain.c_str());
    if (address == nullptr) address = ::dlsym(module_, ("_" + plain + "@8").c_str());
    // On ELF "@" introduces a symbol version: the decorated name of a Windows
    // build is the symbol "_Name" of version "8", or just "_Name".
    if (address == nullptr) address = ::dlvsym(module_, ("_" + plain).c_str(), "8");
    if (address == nullptr) address = ::dlsym(module_, ("_" + plain).c_str());
    functions_.push_back({plain, reinterpret_cast<KvDllFunction>(address), argc});
    return address != nullptr;
}

bool TagDllName::Find(std::string_view name, TagDllFunc& out) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const TagDllFunc& f : functions_) {
        if (f.name == name && f.address != nullptr) {
            out = f;
            return true;
        }
    }
    return false;
}

TagGlobalDlls& TagGlobalDlls::Instance() {
    static TagGlobalDlls table;
    return table;
}

TagDllName* TagGlobalDlls::Acquire(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = libraries_.find(path);
    if (found != libraries_.end()) {
        ++found->second->refs_;
        return found->second.get();
    }
    void* module = OpenLibrary(path);
    if (module == nullptr) return nullptr;
    auto made = std::make_unique<TagDllName>(path, module);
    TagDllName* library = made.get();
    libraries_.emplace(path, std::move(made));
    return library;
}

void TagGlobalDlls::Release(TagDllName* library) {
    if (library == nullptr) return;
    std::unique_ptr<TagDllName> gone;  // unloaded after the lock is let go
    std::lock_guard<std::mutex> hold(lock_);
    if (--library->refs_ > 0) return;
    auto found = libraries_.find(library->Path());
    if (found != libraries_.end() && found->second.get() == library) {
        gone = std::move(found->second);
        libraries_.erase(found);
    }
}

int TagGlobalDlls::UserCount(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = libraries_.find(path);
    return found == libraries_.end() ? 0 : found->second->refs_;
}

TagKvDll& TagKvDll::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<TagKvDll>(instance);
}

int TagKvDll::Load(const std::string& path) {
    int empty = -1;
    for (int i = 0; i < kSlots; ++i) {
        TagDllName* slot = slots_[static_cast<size_t>(i)];
        if (slot != nullptr && slot->Path() == path) return i;
        if (slot == nullptr && empty < 0) empty = i;
    }
    if (empty < 0) return -2;
    TagDllName* library = TagGlobalDlls::Instance().Acquire(path);
    if (library == nullptr) return -1;
    slots_[static_cast<size_t>(empty)] = library;
    return empty;
}

void TagKvDll::Free(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    TagGlobalDlls::Instance().Release(slots_[static_cast<size_t>(slot)]);
    slots_[static_cast<size_t>(slot)] = nullptr;
}

void TagKvDll::FreeAll() {
    for (int i = 0; i < kSlots; ++i)
        Free(i);
}

}  // namespace builtins
