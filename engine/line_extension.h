// Per-line resources of other folders (message queues, database and socket tables, file
// and library tables, print output, speech, the debugger's state, ...) attach to an
// interpreter instance as extensions, without the engine knowing them:
//
//   class SocketTable : public engine::InstanceExtension { ... };
//   SocketTable& table = engine::LineExtension<SocketTable>(instance);
//
// Each extension type gets its own key the first time it is used; the instance creates the
// extension on first use (from its default constructor, or from a constructor taking the
// owning TagTelBasic&) and destroys its extensions after its run has ended, in reverse
// order of creation, before its operations and cells go.
//
// LineExtension reaches the line's own instance (for a function its main instance, for a
// nested script the outermost line's instance), so functions and nested scripts share the
// line's resources; ExtensionOf reaches exactly the instance given.
//
// Threads: like the instance, an extension belongs to the line's run thread.
#pragma once

#include <memory>
#include <type_traits>

#include "engine/tag_tel_basic.h"

namespace engine {

// A new key for an extension type; every call answers the next number from 0.
int NewExtensionKey();

template <class T>
int ExtensionKey() {
    static const int key = NewExtensionKey();
    return key;
}

// The extension of type T of exactly owner, or null when it has not been created.
template <class T>
T* FindExtensionOf(TagTelBasic& owner) {
    static_assert(std::is_base_of_v<InstanceExtension, T>);
    return static_cast<T*>(owner.ExtensionAt(ExtensionKey<T>()));
}

// The extension of type T of exactly owner, created on first use.
template <class T>
T& ExtensionOf(TagTelBasic& owner) {
    if (T* found = FindExtensionOf<T>(owner)) return *found;
    std::unique_ptr<T> made;
    if constexpr (std::is_constructible_v<T, TagTelBasic&>) {
        made = std::make_unique<T>(owner);
    } else {
        made = std::make_unique<T>();
    }
    T& result = *made;
    owner.AdoptExtension(ExtensionKey<T>(), std::move(made));
    return result;
}

// The line's extension of type T (see above), or null when it has not been created.
template <class T>
T* FindLineExtension(TagTelBasic& instance) {
    return FindExtensionOf<T>(instance.LineInstance());
}

// The line's extension of type T, created on first use.
template <class T>
T& LineExtension(TagTelBasic& instance) {
    return ExtensionOf<T>(instance.LineInstance());
}

}  // namespace engine
